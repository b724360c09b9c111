#include "path_breakout.h"

#include <climits>
#include <cstdint>
#include <iostream>
#include <string_view>

#include "breakout_renderer.h"
#include "containers/linked_list.h"
#include "containers/serialization.h"
#include "frame/full_name.h"
#include "frame/settings.h"
#include "host/html.h"

namespace {

constexpr unsigned char kTagVersion = 0;
constexpr unsigned char kTagInt = 1;

int SaturatingAdd(int a, int b) {
  int64_t sum = static_cast<int64_t>(a) + b;
  if (sum > INT_MAX) return INT_MAX;
  if (sum < INT_MIN) return INT_MIN;
  return static_cast<int>(sum);
}

void WriteInt(Serialize& s, unsigned char tag, int value) {
  unsigned char b[4];
  uint32_t u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
  s.Write(tag, b, 4);
}

int ReadInt(Serialize& s, unsigned char tag) {
  unsigned char b[4];
  s.Read(tag, b, 4);
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// Makes `buffer` hold `text` (not empty), reusing its representation when
// it is unshared and large enough.
void Refill(String& buffer, std::string_view text) {
  if (buffer.ShareCount() != 1) {
    buffer = String(text);
    return;
  }
  buffer.Left(1);
  buffer.mutate()[0] = text[0];
  buffer.cat(text.substr(1));
}

// a / b rounded towards minus infinity; b is not 0.
int64_t FloorDivide(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

// The share of `hits` in `total`, in tenths of a percent cut (never
// raised) after the first decimal, with its '%'.
String Share(int hits, int total) {
  int64_t tenths = total == 0 ? 0 : FloorDivide(static_cast<int64_t>(hits) * 1000, total);
  String text = String::DoubleToStr(static_cast<double>(tenths) / 10.0, 1);
  text.cat('%');
  return text;
}

typedef DataPair<String, PathBreakout::Counts> Entry;

// The last segment of a path ("/" for the root itself).
std::string_view NameOf(std::string_view path) {
  if (path.size() <= 1) return path;
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

PathBreakout::PathBreakout(int& error)
    : PluginTemplate(String(GetPluginName())), paths(&String::Hash), totalHits(0), totalBytes(0) {
  pageCode = 3;
  PathBreakout::ResetState();
  error = 0;
}

void PathBreakout::ResetState() {
  paths.ClearTable();
  paths.SetDefault(Counts(0, 0));
  totalHits = 0;
  totalBytes = 0;
}

void PathBreakout::SaveState(Serialize& s) {
  WriteInt(s, kTagVersion, GetCurrentVersion());
  WriteInt(s, kTagInt, totalHits);
  WriteInt(s, kTagInt, totalBytes);
  s << paths;
}

void PathBreakout::LoadState(Serialize& s) {
  ResetState();
  const int version = ReadInt(s, kTagVersion);
  if (s.Failed()) return;
  if (version != GetCurrentVersion()) {
    std::cout << "Serialized " << pluginName << " Page plugin is of a version that cannot "
              << "be deserialized\nwith this version of the plugin.  Reseting state.\n";
    return;
  }
  totalHits = ReadInt(s, kTagInt);
  totalBytes = ReadInt(s, kTagInt);
  s >> paths;
  if (s.Failed()) ResetState();
}

void PathBreakout::ProcessAccess(AccessFormatPlugin& access) {
  const int bytes = access.GetBytes();
  totalHits = SaturatingAdd(totalHits, 1);
  totalBytes = SaturatingAdd(totalBytes, bytes);

  std::string_view url = access.GetURL().view();
  while (url.size() > 1 && url.back() == '/') url.remove_suffix(1);
  const size_t prefix = url.substr(0, 7) == "http://" ? 7 : 0;
  if (url.size() <= prefix) return;

  // Walk from the whole path up through its directories, cutting the last
  // segment each time, until the text is empty or only the scheme is left.
  Refill(scratch_, url);
  for (;;) {
    Counts* counts = paths.Find(scratch_);
    if (!counts) counts = paths.Add(String(scratch_.view()), paths.defaultValue);
    counts->first = SaturatingAdd(counts->first, 1);
    counts->second = SaturatingAdd(counts->second, bytes);
    size_t slash = scratch_.view().rfind('/');
    if (slash == std::string_view::npos || slash <= prefix) break;
    scratch_.Left(static_cast<int>(slash));
  }
}

void PathBreakout::OutputHTML(std::ostream& stream, Settings& settings) {
  int cutoff = 3;
  bool percent_mode = true;
  if (const VTExp* value = GuardedSetting(settings, "CutoffValue")) {
    String text = value->AsString();
    if (!text.empty()) {
      cutoff = text.atoi(10);
      if (text[text.length() - 1] != '%') percent_mode = false;
    }
  }

  LinkedList<String> headers;
  String first_heading("URL (Top ");
  first_heading.cat(String::IntToStr(cutoff));
  first_heading.cat(percent_mode ? "%):" : " hits):");
  for (const String& heading : {first_heading, String("Percent:"), String("Hits:"), String("B/W:")}) {
    headers.AddToTail(new LLLink<String>(heading));
  }

  // One percent of the hits, raised to a whole hit, times the cut-off.
  const int64_t threshold =
      percent_mode ? (static_cast<int64_t>(totalHits) + 99) / 100 * cutoff : cutoff;

  // The entries that reach the threshold, in path order.
  LinkedList<Entry> entries;
  for (ChainedHashTableIterator<String, Counts> it(paths.table); it.Valid(); it.Advance()) {
    if (it.Value().first >= threshold) entries.AddToTail(new LLLink<Entry>(it.Current()));
  }
  entries.Sort(&DefaultCompare<Entry>);

  LinkedList<BreakoutRenderer::Row> rows;
  for (LLLink<Entry>* node = entries.head; node; node = node->next) {
    const String& path = node->data.first;
    const Counts& counts = node->data.second;
    const int depth = BreakoutRenderer::CalculateURLDepth(path);
    if (depth > BreakoutRenderer::kMaxDepth) continue;

    String link("<a href='");
    html::AppendHref(link, path.view());
    link.cat("'>");
    html::AppendEscaped(link, NameOf(path.view()));
    link.cat("</a>");

    LinkedList<String> cells;
    cells.AddToTail(new LLLink<String>(std::move(link)));
    cells.AddToTail(new LLLink<String>(Share(counts.first, totalHits)));
    cells.AddToTail(new LLLink<String>(String::IntToStr(counts.first)));
    cells.AddToTail(new LLLink<String>(String::IntToStr(counts.second)));
    rows.AddToTail(new LLLink<BreakoutRenderer::Row>(BreakoutRenderer::Row(depth, std::move(cells))));
  }

  LinkedList<String> alignments;
  for (const char* alignment : {"", "align=right", "align=right", "align=right"}) {
    alignments.AddToTail(new LLLink<String>(String(alignment)));
  }

  BreakoutRenderer renderer(stream, settings, hostContext);
  renderer.OutputBreakout(headers, rows, alignments);
}

void PathBreakout::GetFullName(Settings& settings, String& full_name, int number) {
  ComposeFullName(*this, settings, full_name, number);
}
