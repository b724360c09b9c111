#include "path_breakout.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "breakout_renderer.h"
#include "containers/serialization.h"
#include "frame/full_name.h"
#include "frame/plugin_state.h"
#include "frame/settings.h"
#include "page_buffer.h"

namespace {

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}

bool FitsInt(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
bool FitsInt(const PathBreakout::Counts& c) { return FitsInt(c.first) && FitsInt(c.second); }

typedef ChainedHashTable<String, PathBreakout::Counts> PathTable;

// Writes the path table as the containers' table record
// (containers/serialization.h) with a DataPair<Count, Count> value: int
// for version 100, int64_t for the wide version.
template <class Count>
void WritePaths(Serialize& s, const Table<String, PathBreakout::Counts>& paths) {
  using containers_internal::WriteItems;
  auto write_counts = [&s](const PathBreakout::Counts& c) {
    WriteItems(s, static_cast<Count>(c.first));
    WriteItems(s, static_cast<Count>(c.second));
  };
  WriteItems(s, paths.hasDefault);
  if (paths.hasDefault) write_counts(paths.defaultValue);
  WriteItems(s, paths.table.entryCount);
  for (ChainedHashTableIterator<String, PathBreakout::Counts> it(paths.table); it.Valid();
       it.Advance()) {
    WriteItems(s, it.Key());
    write_counts(it.Value());
  }
}

// Reads what WritePaths<Count> writes as the containers' table reader does
// (a stored default replaces the default, a repeated key keeps its later
// counts), then puts every bucket's entries in the order they were read:
// a table holds as many buckets as its entries make it grow to, so a state
// read and saved again is the same bytes.
template <class Count>
void ReadPaths(Serialize& s, Table<String, PathBreakout::Counts>* paths) {
  using containers_internal::ReadItems;
  auto read_counts = [&s](PathBreakout::Counts* c) {
    Count hits = 0, bytes = 0;
    ReadItems(s, &hits);
    ReadItems(s, &bytes);
    *c = PathBreakout::Counts(hits, bytes);
  };
  paths->ClearTable();
  int has_default = 0;
  ReadItems(s, &has_default);
  if (s.Failed()) return;
  if (has_default) {
    PathBreakout::Counts value(0, 0);
    read_counts(&value);
    if (s.Failed()) return;
    paths->hasDefault = 1;
    paths->defaultValue = value;
  }
  int n = 0;
  if (!containers_internal::ReadCount(s, &n)) return;
  std::vector<LLLink<PathTable::Entry>*> order;
  order.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    String key;
    ReadItems(s, &key);
    PathBreakout::Counts value(0, 0);
    read_counts(&value);
    if (s.Failed()) return;
    LLLink<PathTable::Entry>* node = paths->table.FindNode(key);
    if (node) {
      node->data.second = value;
    } else {
      paths->Add(key, value);
      node = paths->table.FindNode(key);
    }
    order.push_back(node);
  }
  for (LLLink<PathTable::Entry>* node : order) {
    PathTable::Bucket& bucket = paths->table.BucketOf(node->data.first);
    bucket.Unlink(node);
    bucket.AddToTail(node);
  }
}

// Reads the run totals and the path table of a state whose counts are of
// type Count (int for version 100, int64_t for the wide version).
template <class Count>
void ReadCountsAndPaths(Serialize& s, int64_t* hits, int64_t* bytes,
                        Table<String, PathBreakout::Counts>* paths) {
  using containers_internal::ReadItems;
  Count h = 0, b = 0;
  ReadItems(s, &h);
  ReadItems(s, &b);
  *hits = h;
  *bytes = b;
  ReadPaths<Count>(s, paths);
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

// a / b rounded towards minus infinity, held to ±INT64_MAX; b is not 0.
int64_t FloorDivide(__int128 a, int64_t b) {
  __int128 q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  if (q > INT64_MAX) return INT64_MAX;
  if (q < -INT64_MAX) return -INT64_MAX;
  return static_cast<int64_t>(q);
}

// The share of `hits` in `total` in tenths of a percent, cut (never raised)
// after the first decimal, with its '%': "12.3%", "-0.5%", "0.0%".
void AppendShare(PageBuffer& page, int64_t hits, int64_t total) {
  const int64_t tenths = total == 0 ? 0 : FloorDivide(static_cast<__int128>(hits) * 1000, total);
  const int64_t magnitude = tenths < 0 ? -tenths : tenths;
  if (tenths < 0) page.Append('-');
  page.AppendInt(magnitude / 10);
  page.Append('.');
  page.Append(static_cast<char>('0' + magnitude % 10));
  page.Append('%');
}

typedef DataPair<String, PathBreakout::Counts> Entry;

// The last segment of a path ("/" for the root itself), with its query.
std::string_view NameOf(std::string_view path) {
  if (path.size() <= 1) return path;
  size_t slash = BreakoutRenderer::URLPath(path).rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

PathBreakout::PathBreakout(int& error)
    : PluginTemplate(String(GetPluginName())), paths(&String::Hash), totalHits(0), totalBytes(0) {
  pageCode = kReportPageCode;
  PathBreakout::ResetState();
  error = 0;
}

void PathBreakout::ResetState() {
  recent_.Clear();
  paths.ClearTable();
  paths.SetDefault(Counts(0, 0));
  totalHits = 0;
  totalBytes = 0;
}

bool PathBreakout::FitsNarrowState() const {
  if (!FitsInt(totalHits) || !FitsInt(totalBytes)) return false;
  if (paths.hasDefault && !FitsInt(paths.defaultValue)) return false;
  for (ChainedHashTableIterator<String, Counts> it(paths.table); it.Valid(); it.Advance()) {
    if (!FitsInt(it.Value())) return false;
  }
  return true;
}

void PathBreakout::SaveState(Serialize& s) {
  using containers_internal::WriteItems;
  if (FitsNarrowState()) {
    WriteStateVersion(s, GetCurrentVersion());
    WriteItems(s, static_cast<int>(totalHits));
    WriteItems(s, static_cast<int>(totalBytes));
    WritePaths<int>(s, paths);
    return;
  }
  WriteStateVersion(s, kWideVersion);
  WriteItems(s, totalHits);
  WriteItems(s, totalBytes);
  WritePaths<int64_t>(s, paths);
}

void PathBreakout::LoadState(Serialize& s) {
  ResetState();
  const int version = ReadStateVersion(s);
  if (s.Failed()) return;
  if (version == GetCurrentVersion()) {
    ReadCountsAndPaths<int>(s, &totalHits, &totalBytes, &paths);
  } else if (version == kWideVersion) {
    ReadCountsAndPaths<int64_t>(s, &totalHits, &totalBytes, &paths);
  } else {
    SayStateVersionUnreadable(pluginName);
    return;
  }
  if (s.Failed()) ResetState();
}

bool PathBreakout::MergeState(Serialize& s) {
  const int version = ReadStateVersion(s);
  if (s.Failed() || (version != GetCurrentVersion() && version != kWideVersion)) return false;
  int64_t hits = 0, bytes = 0;
  Table<String, Counts> more(&String::Hash);
  if (version == GetCurrentVersion()) {
    ReadCountsAndPaths<int>(s, &hits, &bytes, &more);
  } else {
    ReadCountsAndPaths<int64_t>(s, &hits, &bytes, &more);
  }
  if (s.Failed()) return false;
  totalHits = SaturatingAdd(totalHits, hits);
  totalBytes = SaturatingAdd(totalBytes, bytes);
  for (ChainedHashTableIterator<String, Counts> it(more.table); it.Valid(); it.Advance()) {
    const Counts& add = it.Value();
    Counts* counts = paths.Find(it.Key());
    if (counts == nullptr) {
      paths.Add(it.Key(), add);
      continue;
    }
    counts->first = SaturatingAdd(counts->first, add.first);
    counts->second = SaturatingAdd(counts->second, add.second);
  }
  return true;
}

size_t PathBreakout::MergeStates(std::vector<Serialize>& states, Serialize& out) {
  return MergeInTurn(*this, states, out, [this](Serialize& s) { return MergeState(s); });
}

void PathBreakout::ProcessAccess(AccessFormatPlugin& access) {
  const int64_t bytes = access.GetBytes();
  totalHits = SaturatingAdd(totalHits, 1);
  totalBytes = SaturatingAdd(totalBytes, bytes);

  const String& whole = access.GetURL();
  RecentURL* recent = &recent_.At(whole.view().data());
  const std::string_view seen = recent->url.view();
  if (recent->levels > 0 && seen.data() == whole.view().data() &&
      seen.size() == whole.view().size()) {
    for (int i = 0; i < recent->levels; ++i) {
      Counts* counts = recent->counts[i];
      counts->first = SaturatingAdd(counts->first, 1);
      counts->second = SaturatingAdd(counts->second, bytes);
    }
    return;
  }
  recent->levels = 0;
  recent->url = String();

  std::string_view url = whole.view();
  // The '/' of a query separate nothing, and end none of its directories.
  size_t directories = BreakoutRenderer::URLPath(url).size();
  if (directories == url.size()) {
    while (url.size() > 1 && url.back() == '/') url.remove_suffix(1);
    directories = url.size();
  }
  const size_t prefix = BreakoutRenderer::SchemeLength(url);
  if (url.size() <= prefix) return;

  // Walk from the whole path up through its directories, cutting the last
  // segment each time, until the text is empty or only the scheme is left.
  Refill(scratch_, url);
  int levels = 0;
  for (;;) {
    Counts* counts = paths.Find(scratch_);
    if (!counts) counts = paths.Add(String(scratch_.view()), paths.defaultValue);
    counts->first = SaturatingAdd(counts->first, 1);
    counts->second = SaturatingAdd(counts->second, bytes);
    if (levels < kRecentLevels) recent->counts[levels] = counts;
    ++levels;
    const size_t slash = scratch_.view().substr(0, directories).rfind('/');
    if (slash == std::string_view::npos || slash <= prefix) break;
    scratch_.Left(static_cast<int>(slash));
    directories = slash;
  }
  if (recent_.Outgrown(paths.Count())) {
    // More paths than slots: a larger memo (it is only a cache).
    Counts* counts[kRecentLevels];
    std::copy(recent->counts, recent->counts + std::min(levels, kRecentLevels), counts);
    recent_.Grow();
    recent = &recent_.At(whole.view().data());
    std::copy(counts, counts + std::min(levels, kRecentLevels), recent->counts);
  }
  // An empty URL has no text of its own to be known by.
  if (levels <= kRecentLevels && !whole.view().empty()) {
    recent->url = whole;
    recent->levels = levels;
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

  // One percent of the hits, raised to a whole hit, times the cut-off.
  const __int128 threshold =
      percent_mode ? (static_cast<__int128>(totalHits) + 99) / 100 * cutoff : cutoff;

  // The entries that reach the threshold and can be drawn, in path order.
  std::vector<const Entry*> entries;
  for (ChainedHashTableIterator<String, Counts> it(paths.table); it.Valid(); it.Advance()) {
    if (it.Value().first >= threshold &&
        BreakoutRenderer::URLDepth(it.Key().view()) <= BreakoutRenderer::kMaxDepth) {
      entries.push_back(&it.Current());
    }
  }
  // Keys are unique, so any sort gives the order of a stable one.
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->first.Compare(b->first) < 0; });
  std::vector<int> depths;
  depths.reserve(entries.size());
  for (const Entry* entry : entries)
    depths.push_back(BreakoutRenderer::URLDepth(entry->first.view()));

  std::string first_heading = "URL (Top " + std::to_string(cutoff);
  first_heading.append(percent_mode ? "%):" : " hits):");
  const std::string_view headings[] = {first_heading, "Percent:", "Hits:", "B/W:"};

  const String image = BreakoutRenderer(stream, settings, hostContext).ImageLocation();
  PageBuffer page(stream);
  BreakoutTable table(page, image.view(), {"", "align=right", "align=right", "align=right"});
  table.Begin(headings, 4);
  table.Plan(depths);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view path = entries[i]->first.view();
    const Counts& counts = entries[i]->second;
    table.StartRow(depths[i]);
    page.AppendLink(path, NameOf(path));
    table.NextCell();
    AppendShare(page, counts.first, totalHits);
    table.NextCell();
    page.AppendInt(counts.first);
    table.NextCell();
    page.AppendInt(counts.second);
    table.EndRow();
  }
  table.End();
}

void PathBreakout::GetFullName(Settings& settings, String& full_name, int number) {
  ComposeFullName(*this, settings, full_name, number);
}

namespace {

// A cut-off as the page reads it: digits, and a last '%' for a share.
bool IsCutoffText(std::string_view text, std::string* takes) {
  std::string_view digits = text;
  if (!digits.empty() && digits.back() == '%') digits.remove_suffix(1);
  bool ok = text.empty() || (!digits.empty() && digits.size() <= 9 &&
                             digits.find_first_not_of("0123456789") == std::string_view::npos);
  if (!ok) *takes = "a number of hits (20) or a share of all hits (5%)";
  return ok;
}

}  // namespace

void PathBreakout::Describe(Settings& settings, ReportAbout& about) {
  about.settings = {{"Filter", nullptr}, {"CutoffValue", &IsCutoffText}, {"ImageURL", nullptr}};
  about.shows =
      "Hits, share of all hits and bytes for every URL path and every directory above it; "
      "the busiest drawn as a tree.";
  about.totals = {{"hits", static_cast<uint64_t>(totalHits)},
                  {"bytes", static_cast<uint64_t>(totalBytes)}};
}
