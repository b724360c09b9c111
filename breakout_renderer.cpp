/*
 * Turns rows with depths into an HTML table whose first column is a tree. OutputBreakout copies
 * the linked lists into vectors, then drives a BreakoutTable through Begin, Plan, StartRow to
 * EndRow for each row, and End, appending cell text to the same PageBuffer between those calls.
 * Plan works out which rows have a later sibling; StartRow takes those answers in order and keeps
 * one flag per level. URLDepth takes no part in the drawing.
 */
#include "breakout_renderer.h"

#include <algorithm>
#include <cstring>

#include "frame/settings.h"

// Counts the slashes before the query, takes off one for the root and two more for a scheme, then
// adds one when the last segment is not empty or a query follows. "/dir/a.html" gives 2 - 1 + 1 =
// 2, and so does "/dir/?x".
int BreakoutRenderer::URLDepth(std::string_view url) {
  if (url.empty()) return -1;
  const std::string_view path = URLPath(url);
  int depth = static_cast<int>(std::count(path.begin(), path.end(), '/')) - 1;
  if (SchemeLength(url) != 0) depth -= 2;
  if (path.size() < url.size() || url.back() != '/') ++depth;
  return depth;
}

size_t BreakoutRenderer::SchemeLength(std::string_view url) {
  if (url.substr(0, 7) == "http://") return 7;
  if (url.substr(0, 8) == "https://") return 8;
  return 0;
}

int BreakoutRenderer::CalculateURLDepth(const String& url) { return URLDepth(url.view()); }

int BreakoutRenderer::HasSuccessiveSibling(LinkedListIterator<Row> position, int depth) const {
  // The cursor moves before the first test, so the row at `position` is never taken for its own
  // sibling.
  for (position.Advance(); position.current; position.current = position.current->next) {
    int d = position.current->data.first;
    if (d < depth) return 0;
    if (d == depth) return 1;
  }
  return 0;
}

String BreakoutRenderer::ImageLocation() const {
  String location;
  if (hostContext) location = hostContext->DefaultImageLocation();
  if (const VTExp* value = GuardedSetting(settings, "ImageURL")) location = value->AsString();
  return location;
}

void BreakoutRenderer::OutputBreakout(const LinkedList<String>& headers,
                                      const LinkedList<Row>& rows,
                                      const LinkedList<String>& alignments) const {
  std::vector<std::string> align;
  for (const LLLink<String>* n = alignments.head; n; n = n->next)
    align.emplace_back(n->data.view());
  std::vector<std::string_view> headings;
  for (const LLLink<String>* n = headers.head; n; n = n->next) headings.push_back(n->data.view());
  std::vector<int> depths;
  for (const LLLink<Row>* n = rows.head; n; n = n->next) {
    // The drawing loop below must skip the same rows: StartRow matches rows to the plan by
    // counting, so a row in only one of them would shift the connectors after it.
    if (n->data.first <= kMaxDepth) depths.push_back(n->data.first);
  }

  const String image = ImageLocation();
  PageBuffer page(stream);
  BreakoutTable table(page, image.view(), std::move(align));
  table.Begin(headings.data(), headings.size());
  table.Plan(depths);
  for (const LLLink<Row>* n = rows.head; n; n = n->next) {
    if (n->data.first > kMaxDepth) continue;
    table.StartRow(n->data.first);
    for (const LLLink<String>* cell = n->data.second.head; cell; cell = cell->next) {
      if (cell != n->data.second.head) table.NextCell();
      page.Append(cell->data.view());
    }
    table.EndRow();
  }
  table.End();
}

// ---------------------------------------------------------------------------
// BreakoutTable

BreakoutTable::BreakoutTable(PageBuffer& page, std::string_view image,
                             std::vector<std::string> alignments)
    : page_(page), alignments_(std::move(alignments)) {
  row_open_ = "<tr>\n  <td valign=center ";
  row_open_.append(Alignment(0));
  row_open_.push_back('>');

  const std::string img = "<img src='" + std::string(image);
  blank_ = img + "/E.gif' align=top alt='&nbsp;&nbsp;'>";
  bar_ = img + "/B.gif' align=top alt='|&nbsp;'>";
  tee_ = img + "/T.gif' align=top alt='|-'> ";
  last_ = img + "/L.gif' align=top alt='`-'> ";

  // Steps from the last column with an alignment on are all the same.
  const size_t steps = std::max<size_t>(alignments_.size(), 1) + 1;
  // With 2 alignments there are 3 entries: the first carries alignment 1, the other two are alike,
  // so NextCell can reuse the last one for further cells. Without alignments there are still 2,
  // because only the first closes with a capital TD.
  for (size_t k = 0; k < steps; ++k) {
    std::string step = k == 0 ? "</TD>\n" : "</td>\n";
    step.append("  <TD WIDTH=5></TD>\n  <TD ");
    step.append(Alignment(k + 1));
    step.push_back('>');
    cell_step_.push_back(std::move(step));
  }

  // Each column after the first brings a spacer cell, so 4 alignments span 7. Signed arithmetic
  // makes 0 alignments give -1 instead of wrapping.
  const int64_t span = 2 * static_cast<int64_t>(alignments_.size()) - 1;
  separator_ =
      "<tr>\n  <td colspan=" + std::to_string(span) + " bgcolor=#000000><img src='" +
      std::string(image) +
      "/clear.gif' width=1 height=1 alt='------------------------------------------'></TD>\n"
      "</tr>\n";
  // Begin clears only the first used_ flags, so the whole array has to start at zero.
  std::memset(level_, 0, sizeof level_);
}

std::string_view BreakoutTable::Alignment(size_t column) const {
  return column < alignments_.size() ? std::string_view(alignments_[column]) : std::string_view();
}

void BreakoutTable::Begin(const std::string_view* headings, size_t count) {
  std::memset(level_, 0, static_cast<size_t>(used_));
  used_ = 0;
  sibling_.clear();
  next_row_ = 0;

  page_.Append("<table cellspacing=0 cellpadding=0 border=0>\n");
  if (count > 0) {
    page_.Append("<tr>\n  <TD valign=center ");
    page_.Append(Alignment(0));
    page_.Append("><b>");
    page_.Append(headings[0]);
    page_.Append("</b></TD>\n");
    for (size_t i = 1; i < count; ++i) {
      // "widht" and the mixed-case TD/td stay as they are: the pages must
      // be byte for byte those of earlier versions. Do not correct them.
      page_.Append("  <TD widht=5></TD><TD ");
      page_.Append(Alignment(i));
      page_.Append("><b>");
      page_.Append(headings[i]);
      page_.Append("</b></td>\n");
    }
    page_.Append("</tr>\n");
  }
  page_.Append(separator_);
}

// Takes one backward pass, since each depth is pushed once and popped at most once. For depths 1,
// 2, 1 the last row pushes 1; the middle one meets the smaller 1, gets 0 and pushes 2; the first
// pops 2, meets 1 and gets 1.
void BreakoutTable::Siblings(const std::vector<int>& depths, std::vector<uint8_t>* sibling) {
  sibling->assign(depths.size(), 0);
  // From the back: `ahead` holds the depths of the rows after i that are
  // shallower than every row between i and them, nearest (deepest) last.
  // The first row after i of depth <= depth[i] is among them.
  std::vector<int> ahead;
  for (size_t i = depths.size(); i-- > 0;) {
    const int d = depths[i];
    while (!ahead.empty() && ahead.back() > d) ahead.pop_back();
    if (!ahead.empty() && ahead.back() == d) {
      (*sibling)[i] = 1;
      ahead.pop_back();
    }
    ahead.push_back(d);
  }
}

void BreakoutTable::Plan(const std::vector<int>& depths) {
  Siblings(depths, &sibling_);
  next_row_ = 0;
}

void BreakoutTable::StartRow(int depth) {
  const uint8_t sibling = next_row_ < sibling_.size() ? sibling_[next_row_] : 0;
  ++next_row_;
  cell_ = 0;
  page_.Append(row_open_);
  depth = std::min(depth, BreakoutRenderer::kMaxDepth);
  if (depth <= 0) return;
  for (int k = 0; k < depth - 1; ++k) page_.Append(level_[k] ? bar_ : blank_);
  // The last row of a run of siblings stores 0 here, so climbing out of a branch needs no reset: a
  // later, deeper row that skips this level finds 0 and draws a blank.
  level_[depth - 1] = sibling;
  used_ = std::max(used_, depth);
  page_.Append(sibling ? tee_ : last_);
}

void BreakoutTable::NextCell() {
  page_.Append(cell_step_[std::min(cell_, cell_step_.size() - 1)]);
  ++cell_;
}

void BreakoutTable::EndRow() { page_.Append(cell_ == 0 ? "</TD>\n</tr>\n" : "</td>\n</tr>\n"); }

void BreakoutTable::End() { page_.Append("</table>\n"); }
