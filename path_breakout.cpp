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
#include "frame/settings.h"
#include "page_buffer.h"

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

// The share of `hits` in `total` in tenths of a percent, cut (never raised)
// after the first decimal, with its '%': "12.3%", "-0.5%", "0.0%".
void AppendShare(PageBuffer& page, int hits, int total) {
  const int64_t tenths = total == 0 ? 0 : FloorDivide(static_cast<int64_t>(hits) * 1000, total);
  const int64_t magnitude = tenths < 0 ? -tenths : tenths;
  if (tenths < 0) page.Append('-');
  page.AppendInt(magnitude / 10);
  page.Append('.');
  page.Append(static_cast<char>('0' + magnitude % 10));
  page.Append('%');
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
  ForgetRecent();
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

bool PathBreakout::MergeState(Serialize& s) {
  const int version = ReadInt(s, kTagVersion);
  if (s.Failed() || version != GetCurrentVersion()) return false;
  const int hits = ReadInt(s, kTagInt);
  const int bytes = ReadInt(s, kTagInt);
  Table<String, Counts> more(&String::Hash);
  s >> more;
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

PathBreakout::RecentURL* PathBreakout::FindRecent(const String& url) {
  if (!recent_) {
    recent_bits_ = kFirstRecentBits;
    recent_.reset(new RecentURL[size_t{1} << recent_bits_]);
  }
  const uint64_t at = reinterpret_cast<uintptr_t>(url.view().data());
  return &recent_[(at >> 4) * 0x9E3779B97F4A7C15ull >> (64 - recent_bits_)];
}

void PathBreakout::ForgetRecent() {
  recent_.reset();  // made again, small, when next needed
}

void PathBreakout::ProcessAccess(AccessFormatPlugin& access) {
  const int bytes = access.GetBytes();
  totalHits = SaturatingAdd(totalHits, 1);
  totalBytes = SaturatingAdd(totalBytes, bytes);

  const String& whole = access.GetURL();
  RecentURL* recent = FindRecent(whole);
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
  while (url.size() > 1 && url.back() == '/') url.remove_suffix(1);
  const size_t prefix = url.substr(0, 7) == "http://" ? 7 : 0;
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
    size_t slash = scratch_.view().rfind('/');
    if (slash == std::string_view::npos || slash <= prefix) break;
    scratch_.Left(static_cast<int>(slash));
  }
  if (recent_bits_ < kRecentBits && paths.Count() > (1 << recent_bits_)) {
    // More paths than slots: a larger memo (it is only a cache).
    const int bits = std::min(recent_bits_ + 2, kRecentBits);
    Counts* counts[kRecentLevels];
    std::copy(recent->counts, recent->counts + std::min(levels, kRecentLevels), counts);
    recent_.reset(new RecentURL[size_t{1} << bits]);
    recent_bits_ = bits;
    recent = FindRecent(whole);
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
  const int64_t threshold =
      percent_mode ? (static_cast<int64_t>(totalHits) + 99) / 100 * cutoff : cutoff;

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
  for (const Entry* entry : entries) depths.push_back(BreakoutRenderer::URLDepth(entry->first.view()));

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
