#include "detailed_breakout.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <utility>

#include "breakout_renderer.h"
#include "containers/serialization.h"
#include "frame/full_name.h"
#include "frame/settings.h"
#include "host/html.h"

namespace {

constexpr unsigned char kTagVersion = 0;
// Hits of this state version carry no referrer.
constexpr int kReferrerlessVersion = 100;
constexpr int kMaxDepth = BreakoutRenderer::kMaxDepth;
// The listing is handed to the stream in pieces of about this size.
constexpr size_t kFlushBytes = 1 << 16;

typedef LinkedList<DataPair<Date, String> > ReferrerlessTrail;

void WriteVersion(Serialize& s, int version) {
  unsigned char b[4];
  uint32_t u = static_cast<uint32_t>(version);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
  s.Write(kTagVersion, b, 4);
}

// 0 when the item cannot be read.
int ReadVersion(Serialize& s) {
  unsigned char b[4] = {0, 0, 0, 0};
  s.Read(kTagVersion, b, 4);
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// <a href='target'>label</a>, the target kept only when it is a safe link.
void AppendLink(std::string* out, std::string_view target, std::string_view label) {
  out->append("<a href='");
  if (html::IsSafeLinkTarget(target)) {
    html::AppendEscaped(out, target);
  } else {
    out->push_back('#');
  }
  out->append("'>");
  html::AppendEscaped(out, label);
  out->append("</a>");
}

String ToString(const std::string& text) { return String(std::string_view(text)); }

// Appends an empty row of `depth`; returns its cells for the caller to fill.
LinkedList<String>& AddRow(DetailedBreakout::Rows& rows, int depth) {
  rows.AddToTail(new LLLink<DetailedBreakout::Row>(DetailedBreakout::Row()));
  rows.tail->data.first = depth;
  return rows.tail->data.second;
}

}  // namespace

DetailedBreakout::DetailedBreakout(int& error)
    : PluginTemplate<PagePlugin, DetailedBreakout>(String(GetPluginName())),
      trails(&String::Hash),
      keyField(kKeyField),
      urlField(kUrlField) {
  pageCode = 3;
  ResetState();
  error = 0;
}

DetailedBreakout::~DetailedBreakout() = default;

void DetailedBreakout::ResetState() {
  trails.ClearTable();
  trails.SetDefault(Trail());
}

void DetailedBreakout::SaveState(Serialize& stream) {
  WriteVersion(stream, GetCurrentVersion());
  stream << trails;
}

void DetailedBreakout::LoadState(Serialize& stream) {
  ResetState();
  const int version = ReadVersion(stream);
  if (version == GetCurrentVersion()) {
    stream >> trails;
    if (stream.Failed()) ResetState();
    return;
  }
  if (version == kReferrerlessVersion) {
    Table<String, ReferrerlessTrail> older(&String::Hash);
    stream >> older;
    if (stream.Failed()) return;
    trails.ClearTable();
    for (ChainedHashTableIterator<String, ReferrerlessTrail> it(older.table); it.Valid();
         it.Advance()) {
      Trail trail;
      for (const LLLink<DataPair<Date, String> >* n = it.Value().head; n; n = n->next) {
        trail.AddToTail(new LLLink<Hit>(Hit(n->data.first, DataPair<String, String>(n->data.second, String()))));
      }
      trails.Set(it.Key(), std::move(trail));
    }
    return;
  }
  if (stream.Failed()) return;  // too short to hold a version: damage, not another version
  std::cout << "Serialized " << pluginName << " Page plugin is of a version that cannot "
            << "be deserialized\nwith this version of the plugin.  Reseting state.\n";
}

void DetailedBreakout::ProcessAccess(AccessFormatPlugin& access) {
  const String& key = access.GetField(keyField);
  const String& url = access.GetField(urlField);
  const String& referrer = access.GetReferrer();
  Trail& trail = trails[key];
  trail.AddToTail(new LLLink<Hit>(Hit(access.GetDate(), DataPair<String, String>(url, referrer))));
}

void DetailedBreakout::GetFullName(Settings& settings, String& full_name, int number) {
  ComposeFullName(*this, settings, full_name, number);
}

void DetailedBreakout::AddExplodedDirectories(String prefix, String& rest, int depth, Rows& rows) {
  const std::string_view text = rest.view();
  std::string path(prefix.view());  // prefix with every piece consumed so far
  std::string link;
  size_t from = 0;                    // start of the unconsumed part of rest
  for (;;) {
    const size_t slash = text.find('/', from);
    if (slash == std::string_view::npos) break;
    const std::string_view piece = text.substr(from, slash + 1 - from);
    from = slash + 1;
    path.append(piece);
    if (path == "http://" || path == "http:/") continue;  // the scheme makes no row
    if (depth > kMaxDepth) {
      // Every later row is deeper still: consume the rest without building them.
      from = text.rfind('/') + 1;
      break;
    }
    const std::string_view label = piece.size() == 1 ? piece : piece.substr(0, piece.size() - 1);
    link.clear();
    AppendLink(&link, path, label);
    AddRow(rows, depth).AddToTail(new LLLink<String>(ToString(link)));
    ++depth;
  }
  if (from > 0) rest = String(text.substr(from));
}

String DetailedBreakout::TimeText(const Date& time) const {
  String text;
  time.strftime(text, dateMode == 1 ? "%r" : "%r %m/%d/%Y");
  return text;
}

std::vector<const DetailedBreakout::Entry*> DetailedBreakout::SortedVisitors() const {
  std::vector<const Entry*> visitors;
  visitors.reserve(static_cast<size_t>(trails.Count()));
  for (ChainedHashTableIterator<String, Trail> it(trails.table); it.Valid(); it.Advance()) {
    visitors.push_back(&it.Current());
  }
  // Keys are unique, so any sort gives the order of a stable one.
  std::sort(visitors.begin(), visitors.end(),
            [](const Entry* a, const Entry* b) { return a->first.Compare(b->first) < 0; });
  return visitors;
}

void DetailedBreakout::OutputHTML(std::ostream& out, Settings& settings) {
  bool outline = true;
  if (const VTExp* mode = GuardedSetting(settings, "Mode")) {
    outline = CSString(mode->AsString()).Compare(String("Outline")) == 0;
  }
  bool show_referrer = true;
  if (const VTExp* value = GuardedSetting(settings, "ShowReferrer")) {
    show_referrer = VTExp::IsTrue(value) != 0;
  }

  const std::vector<const Entry*> visitors = SortedVisitors();
  if (visitors.empty()) out << "<H1>No hits yet...</H1>\n";
  if (outline && keyField != kUrlField) {
    WriteOutline(out, settings, visitors, show_referrer);
  } else {
    WriteListing(out, visitors);
  }
}

void DetailedBreakout::WriteListing(std::ostream& out,
                                    const std::vector<const Entry*>& visitors) const {
  std::string buffer = "<table border=0>";
  for (const Entry* visitor : visitors) {
    const std::string_view key = visitor->first.view();
    buffer.append("<TR><TD colspan=3><br><a name='");
    html::AppendEscaped(&buffer, key);
    buffer.append("'><font size=+1><b>");
    html::AppendEscaped(&buffer, key);
    buffer.append("</b></font></td></tr>");
    for (const LLLink<Hit>* n = visitor->second.head; n; n = n->next) {
      const std::string_view url = n->data.second.first.view();
      buffer.append("<tr><td width=30> </td><td>");
      AppendLink(&buffer, url, url);
      buffer.append("</td><td align=right>");
      buffer.append(TimeText(n->data.first).view());
      buffer.append("</td><td align=left>");
      html::AppendEscaped(&buffer, n->data.second.second.view());
      buffer.append("</td></tr>\n");
      if (buffer.size() >= kFlushBytes) {
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
      }
    }
  }
  buffer.append("</table>\n");
  out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

void DetailedBreakout::WriteOutline(std::ostream& out, Settings& settings,
                                    const std::vector<const Entry*>& visitors,
                                    bool show_referrer) const {
  LinkedList<String> headers;
  headers.AddToTail(new LLLink<String>(String()));
  headers.AddToTail(new LLLink<String>(String("Time:")));
  if (show_referrer) headers.AddToTail(new LLLink<String>(String("Referrer:")));
  LinkedList<String> alignments;
  alignments.AddToTail(new LLLink<String>(String()));
  alignments.AddToTail(new LLLink<String>(String("align=center")));
  alignments.AddToTail(new LLLink<String>(String("align=left")));
  const BreakoutRenderer renderer(out, settings, hostContext);

  std::string heading;
  for (const Entry* visitor : visitors) {
    heading = "<a name='";
    html::AppendEscaped(&heading, visitor->first.view());
    heading.append("'>");
    html::AppendEscaped(&heading, visitor->first.view());
    heading.push_back(':');
    headers.RemoveNode(headers.head);
    headers.AddToHead(new LLLink<String>(ToString(heading)));

    Rows rows;
    AppendTrailRows(visitor->second, show_referrer, rows);
    renderer.OutputBreakout(headers, rows, alignments);
    out << "<p>\n";
  }
}

void DetailedBreakout::AppendTrailRows(const Trail& trail, bool show_referrer, Rows& rows) const {
  // Views into the trail's own texts, which outlive this call.
  std::string_view last_directory;  // empty or ending in '/'
  std::string_view last_file;
  int last_depth = 0;
  std::string cell;

  for (const LLLink<Hit>* n = trail.head; n; n = n->next) {
    const String& url_text = n->data.second.first;
    const std::string_view url = url_text.view();
    const size_t slash = url.rfind('/');
    std::string_view file = slash == std::string_view::npos ? url : url.substr(slash + 1);
    const std::string_view directory =
        slash == std::string_view::npos ? std::string_view() : url.substr(0, slash + 1);
    if (url.size() == 1) file = "/";
    const int depth = BreakoutRenderer::CalculateURLDepth(url_text);

    if (directory != last_directory) {
      if (!StartsWith(directory, last_directory)) {
        // Climb to the nearest enclosing directory that the new one shares.
        size_t q = last_directory.rfind('/', last_directory.size() >= 2 ? last_directory.size() - 2 : 0);
        while (q != std::string_view::npos && !StartsWith(directory, last_directory)) {
          last_directory = last_directory.substr(0, q + 1);
          --last_depth;
          q = q == 0 ? std::string_view::npos : last_directory.rfind('/', q - 1);
        }
        if (!StartsWith(directory, last_directory)) {
          // Nothing in common (a path after an absolute URL, or the reverse):
          // start over as for a new visitor.
          last_directory = std::string_view();
          last_depth = 0;
        }
      }
      if (last_depth < depth) {
        const std::string_view new_part = directory.size() > last_directory.size()
                                              ? directory.substr(last_directory.size())
                                              : std::string_view();
        const bool entered_previous_file =
            new_part.size() == last_file.size() + 1 && StartsWith(new_part, last_file) &&
            new_part.back() == '/';
        if (!entered_previous_file) {
          String rest(new_part);
          AddExplodedDirectories(String(last_directory), rest, last_depth, rows);
        }
      }
      last_directory = directory;
      last_depth = depth;
    }

    if (depth <= kMaxDepth) {
      LinkedList<String>& cells = AddRow(rows, depth);
      cell.clear();
      AppendLink(&cell, url, file);
      cells.AddToTail(new LLLink<String>(ToString(cell)));
      cell.clear();
      const String time = TimeText(n->data.first);
      for (char c : time.view()) {
        if (c == ' ') cell.append("&nbsp;");
        else cell.push_back(c);
      }
      cells.AddToTail(new LLLink<String>(ToString(cell)));
      if (show_referrer) {
        const std::string_view referrer = n->data.second.second.view();
        cell.clear();
        if (!referrer.empty()) AppendLink(&cell, referrer, referrer);
        cells.AddToTail(new LLLink<String>(ToString(cell)));
      }
    }
    last_file = file;
  }
}
