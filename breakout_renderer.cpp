#include "breakout_renderer.h"

#include <cstdint>
#include <cstring>

#include "frame/settings.h"

namespace {

// The text under the cursor (empty once the cursor has run out); then
// moves the cursor on.
const String& TakeText(LinkedListIterator<String>& cursor) {
  static const String kEmpty;
  const LLLink<String>* node = cursor.current;
  if (node) cursor.current = node->next;
  return node ? node->data : kEmpty;
}

}  // namespace

int BreakoutRenderer::CalculateURLDepth(const String& url) {
  int length = url.length();
  if (length == 0) return -1;
  const char* text = url.c_str();
  int depth = -1;
  for (const char* p = text; (p = static_cast<const char*>(
                                  std::memchr(p, '/', static_cast<size_t>(text + length - p))));
       ++p) {
    ++depth;
  }
  if (url.view().substr(0, 7) == "http://") depth -= 2;
  if (text[length - 1] != '/') ++depth;
  return depth;
}

int BreakoutRenderer::HasSuccessiveSibling(LinkedListIterator<Row> position, int depth) const {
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

void BreakoutRenderer::OutputBreakout(const LinkedList<String>& headers, const LinkedList<Row>& rows,
                                      const LinkedList<String>& alignments) const {
  const String image = ImageLocation();
  stream << "<table cellspacing=0 cellpadding=0 border=0>\n";

  if (headers.head) {
    LinkedListIterator<String> heading(headers);
    LinkedListIterator<String> align(alignments);
    stream << "<tr>\n  <TD valign=center " << TakeText(align) << "><b>" << TakeText(heading)
           << "</b></TD>\n";
    while (heading.current) {
      stream << "  <TD widht=5></TD><TD " << TakeText(align) << "><b>" << TakeText(heading)
             << "</b></td>\n";
    }
    stream << "</tr>\n";
  }

  const int64_t span = 2 * static_cast<int64_t>(alignments.count) - 1;
  stream << "<tr>\n  <td colspan=" << span << " bgcolor=#000000><img src='" << image
         << "/clear.gif' width=1 height=1"
         << " alt='------------------------------------------'></TD>\n</tr>\n";

  // levelFlags[k]: the most recent row that drew its last connector at
  // level k has a later sibling.
  int levelFlags[kMaxDepth];
  std::memset(levelFlags, 0, sizeof levelFlags);

  for (LinkedListIterator<Row> it(rows); it.current; it.Advance()) {
    const Row& row = it.current->data;
    const int depth = row.first;
    if (depth > kMaxDepth) continue;
    LinkedListIterator<String> align(alignments);
    LinkedListIterator<String> cell(row.second);
    stream << "<tr>\n  <td valign=center " << TakeText(align) << ">";
    for (int k = 0; k < depth - 1; ++k) {
      stream << "<img src='" << image
             << (levelFlags[k] ? "/B.gif' align=top alt='|&nbsp;'>"
                               : "/E.gif' align=top alt='&nbsp;&nbsp;'>");
    }
    if (depth > 0) {
      const int sibling = HasSuccessiveSibling(it, depth);
      levelFlags[depth - 1] = sibling;
      stream << "<img src='" << image
             << (sibling ? "/T.gif' align=top alt='|-'> " : "/L.gif' align=top alt='`-'> ");
    }
    stream << TakeText(cell) << "</TD>\n";
    while (cell.current) {
      stream << "  <TD WIDTH=5></TD>\n  <TD " << TakeText(align) << ">" << TakeText(cell)
             << "</td>\n";
    }
    stream << "</tr>\n";
  }
  stream << "</table>\n";
}
