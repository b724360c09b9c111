/*
 * Checks three sides of PathBreakout: how requests are counted, how state is saved, loaded and
 * merged, and what the HTML page shows. Most tests build a Fixture, feed it with Request or write
 * its public table directly, then compare a snapshot: Paths for the counters, Saved and Items for
 * the state bytes, Page for the markup. Expected values are worked out by hand or taken from a
 * second instance fed the same requests. The global operator new is replaced for the whole test
 * program, so the allocation counter also sees what the test framework allocates.
 */
#include "path_breakout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frame/test_host.h"

// GCC flags free() in an inlined replacement operator delete as a mismatch
// with new; the pair below is matched by construction.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts allocations made through operator new, to hold ProcessAccess to
// its promise of no allocation for a request whose paths are all known.
namespace {
// Only a difference between two readings means anything, since whatever runs in the program adds
// to it. It is a plain long without locking, so it suits single-threaded tests only.
long allocations = 0;
}
// The default operator new[] forwards here, so arrays are counted too.
void* operator new(std::size_t size) {
  ++allocations;
  // malloc(0) may return null, which would be mistaken for running out of memory, so an empty
  // request asks for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free; the size in the second form is not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using test_host::TestAccess;
// Ordered by path, so two stores compare equal whatever the order of their hash buckets.
typedef std::map<std::string, std::pair<int64_t, int64_t>> PathMap;

// Member order matters: the constructor of plugin writes to error, and plugin keeps a pointer to
// context, so both are declared before it and outlive it. A copied Fixture would still point at
// the context of the first.
struct Fixture {
  Fixture() : plugin(error) { plugin.hostContext = &context; }
  int error = 1;
  HostContext context = test_host::MakeTestHostContext();
  PathBreakout plugin;
};

// Copies keys and counts out of the table, so the result stays valid after the store is reset or
// reloaded. The table's default value is not part of it.
PathMap Paths(const PathBreakout& p) {
  PathMap m;
  for (ChainedHashTableIterator<String, PathBreakout::Counts> it(p.paths.table); it.Valid();
       it.Advance()) {
    m[std::string(it.Key().view())] = {it.Value().first, it.Value().second};
  }
  return m;
}

// Builds a new String on each call. The memo in ProcessAccess recognises a URL by the address of
// its text, so tests of the memo keep one TestAccess or String and reuse it instead.
void Request(PathBreakout& p, const char* url, int64_t bytes) {
  TestAccess access(String(url), bytes);
  p.ProcessAccess(access);
}

// A null cutoff leaves the setting absent, while an empty string sets it to empty text; OutputHTML
// uses 3% for both.
std::string Page(PathBreakout& p, const char* cutoff) {
  test_host::TestSettings settings;
  if (cutoff) settings.Set("CutoffValue", cutoff);
  std::ostringstream out;
  p.OutputHTML(out, settings);
  EXPECT_EQ(settings.table().Count(), cutoff ? 1 : 0);  // nothing inserted
  return out.str();
}

// The items of a saved state: tag and payload.
std::vector<std::pair<int, std::string>> Items(const std::string& bytes) {
  // An item is one tag byte, a four-byte little-endian length and the payload. Version 100 is thus
  // 9 bytes: tag 0, length 4, then 100 in four bytes.
  std::vector<std::pair<int, std::string>> items;
  // Stops when fewer than the 5 header bytes are left, so a cut header at the end is dropped
  // without notice.
  for (size_t pos = 0; pos + 5 <= bytes.size();) {
    uint32_t n = 0;
    // Each byte passes through unsigned char first; a plain char of 0x80 or more could be
    // sign-extended and set the higher bits of the length.
    for (int i = 0; i < 4; ++i)
      n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[pos + 1 + i])) << (8 * i);
    // substr shortens a payload that runs past the end instead of failing, so a truncated item
    // shows up as a short string.
    items.push_back({static_cast<unsigned char>(bytes[pos]), bytes.substr(pos + 5, n)});
    pos += 5 + n;
  }
  return items;
}

// The payload of a 32-bit item, lowest byte first: 300 gives 2C 01 00 00. The unsigned cast makes
// negatives well defined, so -1 gives four FF bytes.
std::string Int(int v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

// The 64-bit counterpart used by wide states: 1 << 33 has the value 2 in its fifth byte and zeros
// elsewhere.
std::string Int64(int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * i));
  return s;
}

// Uses a fresh stream each time, so the result holds exactly one state and can be compared byte
// for byte.
std::string Saved(PathBreakout& p) {
  Serialize s;
  p.SaveState(s);
  return s.Release();
}

TEST(PathBreakoutRecording, CountsEachPathAndItsDirectories) {
  struct Case {
    // URL and byte count of each request, recorded in this order into the same store.
    std::vector<std::pair<const char*, int>> requests;
    // The complete table afterwards; a path too many fails the case just as a missing one does.
    PathMap expected;
  } cases[] = {
      {{{"/a/b/c.html", 100}}, {{"/a/b/c.html", {1, 100}}, {"/a/b", {1, 100}}, {"/a", {1, 100}}}},
      {{{"/a/", 20}, {"/a", 30}}, {{"/a", {2, 50}}}},
      {{{"/", 10}}, {{"/", {1, 10}}}},
      {{{"//", 10}}, {{"/", {1, 10}}}},
      {{{"http://host/x.html", 7}}, {{"http://host/x.html", {1, 7}}, {"http://host", {1, 7}}}},
      {{{"http://", 7}}, {{"http:", {1, 7}}}},
      {{{"https://host/d/x.html", 7}},
       {{"https://host/d/x.html", {1, 7}}, {"https://host/d", {1, 7}}, {"https://host", {1, 7}}}},
      {{{"https://host/", 7}}, {{"https://host", {1, 7}}}},
      {{{"https://", 7}}, {{"https:", {1, 7}}}},
      // A query's '/' are no directories, and its trailing '/' stays.
      {{{"/a/b?x=/c/d", 3}}, {{"/a/b?x=/c/d", {1, 3}}, {"/a", {1, 3}}}},
      {{{"/a/?r=/", 3}}, {{"/a/?r=/", {1, 3}}, {"/a", {1, 3}}}},
      {{{"?x=/y", 3}}, {{"?x=/y", {1, 3}}}},
      {{{"https://h/p?u=https://o/q", 3}},
       {{"https://h/p?u=https://o/q", {1, 3}}, {"https://h", {1, 3}}}},
      {{{"/a//b", 1}}, {{"/a//b", {1, 1}}, {"/a/", {1, 1}}, {"/a", {1, 1}}}},
      {{{"index.html", 4}}, {{"index.html", {1, 4}}}},
      {{{"", 9}}, {}},
      {{{"/d/x", 1}, {"/d/y/z", 2}, {"/d", 4}},
       {{"/d", {3, 7}}, {"/d/x", {1, 1}}, {"/d/y", {1, 2}}, {"/d/y/z", {1, 2}}}},
  };
  for (const Case& c : cases) {
    Fixture f;
    int64_t bytes = 0;
    for (const auto& r : c.requests) {
      Request(f.plugin, r.first, r.second);
      bytes += r.second;
    }
    // Labels a failure with the first URL of its case.
    std::string first = c.requests[0].first;
    EXPECT_EQ(Paths(f.plugin), c.expected) << first;
    // The totals count requests, not paths: the empty URL adds 1 hit and 9 bytes although it
    // creates no path.
    EXPECT_EQ(f.plugin.totalHits, static_cast<int>(c.requests.size())) << first;
    EXPECT_EQ(f.plugin.totalBytes, bytes) << first;
  }
}

// The first half crosses the 32-bit limit and must go on counting; the second reaches the 64-bit
// limit and must stay there.
TEST(PathBreakoutRecording, CountersPass32BitsAndSaturateAt64) {
  Fixture f;
  f.plugin.totalHits = INT_MAX - 1;
  // Writing through the public table puts the counters next to the limit without billions of
  // requests.
  f.plugin.paths[String("/a")] = PathBreakout::Counts(INT_MAX, INT_MAX - 5);
  Request(f.plugin, "/a", INT_MAX);
  Request(f.plugin, "/a", INT_MAX);
  EXPECT_EQ(f.plugin.totalHits, int64_t{INT_MAX} + 1);
  EXPECT_EQ(f.plugin.totalBytes, 2 * int64_t{INT_MAX});
  // Two requests of INT_MAX bytes on top of INT_MAX - 5 make 3 * INT_MAX - 5, and the hits go from
  // INT_MAX to INT_MAX + 2.
  EXPECT_EQ(Paths(f.plugin), (PathMap{{"/a", {int64_t{INT_MAX} + 2, 3 * int64_t{INT_MAX} - 5}}}));

  // One step below the maximum, the first request reaches INT64_MAX exactly and the second would
  // overflow without SaturatingAdd.
  f.plugin.totalHits = INT64_MAX;
  f.plugin.paths[String("/a")] = PathBreakout::Counts(INT64_MAX - 1, INT64_MAX - 5);
  Request(f.plugin, "/a", INT64_MAX);
  Request(f.plugin, "/a", INT64_MAX);
  EXPECT_EQ(f.plugin.totalHits, INT64_MAX);
  EXPECT_EQ(f.plugin.totalBytes, INT64_MAX);
  EXPECT_EQ(Paths(f.plugin), (PathMap{{"/a", {INT64_MAX, INT64_MAX}}}));
}

TEST(PathBreakoutRecording, KnownPathsCostNoAllocation) {
  Fixture f;
  // Both records are built before the measurement, so their own Strings do not count against
  // ProcessAccess.
  TestAccess deep(String("/docs/guide/intro.html"), 5), shallow(String("/docs/"), 1);
  // The warm-up may allocate: it creates the table nodes for "/docs", "/docs/guide" and the file,
  // and gives scratch_ its room.
  f.plugin.ProcessAccess(deep);
  f.plugin.ProcessAccess(shallow);
  // Nothing but ProcessAccess may run between this reading and the comparison, or its allocations
  // would be blamed on the plug-in.
  long before = allocations;
  for (int i = 0; i < 100; ++i) {
    f.plugin.ProcessAccess(shallow);
    f.plugin.ProcessAccess(deep);
  }
  EXPECT_EQ(allocations, before);
  // 101 requests of each URL: 202 hits, and 101 * 5 + 101 * 1 = 606 bytes.
  EXPECT_EQ(Paths(f.plugin)["/docs"], std::make_pair(int64_t{202}, int64_t{606}));
  EXPECT_EQ(deep.GetURL(), String("/docs/guide/intro.html"));  // the record's text is not changed
}

// The same shared URL text, recorded again and again (as the host hands on
// repeated URLs), counts every time, also after the store was reset or
// replaced by a loaded state; and a record whose URL text changed in place
// between calls is not taken for the one before.
TEST(PathBreakoutRecording, RepeatedSharedURLsCountIntoTheCurrentStore) {
  Fixture f;
  TestAccess shared(String("/a/b.html"), 7);
  // The first call walks the path and fills the memo; the next two can add through the remembered
  // counter pointers, giving 3 hits and 21 bytes.
  for (int i = 0; i < 3; ++i) f.plugin.ProcessAccess(shared);
  EXPECT_EQ(Paths(f.plugin), (PathMap{{"/a", {3, 21}}, {"/a/b.html", {3, 21}}}));

  Serialize saved;
  f.plugin.SaveState(saved);
  // The memo points into the table's nodes, so ResetState has to clear both. With the memo left in
  // place, the next request would write to counters that are gone.
  f.plugin.ResetState();
  f.plugin.ProcessAccess(shared);
  EXPECT_EQ(Paths(f.plugin), (PathMap{{"/a", {1, 7}}, {"/a/b.html", {1, 7}}}));

  Serialize in(saved.Release());
  // LoadState resets first and builds new nodes, so the request after it must look its paths up
  // again: 3 + 1 hits and 21 + 7 bytes.
  f.plugin.LoadState(in);
  ASSERT_FALSE(in.Failed());
  f.plugin.ProcessAccess(shared);
  EXPECT_EQ(Paths(f.plugin), (PathMap{{"/a", {4, 28}}, {"/a/b.html", {4, 28}}}));

  shared.SetURL(String("/c"));
  f.plugin.ProcessAccess(shared);
  // Indexing the temporary map yields zeros for an absent path, so a missing "/c" shows as a
  // failed comparison.
  EXPECT_EQ(Paths(f.plugin)["/c"], std::make_pair(int64_t{1}, int64_t{7}));
  EXPECT_EQ(Paths(f.plugin)["/a"], std::make_pair(int64_t{4}, int64_t{28}));
}

// Many shared URLs, each coming back again and again while the store grows
// by thousands of paths: every hit counts once, into its own paths.
TEST(PathBreakoutRecording, ManySharedURLsCountExactlyWhileTheStoreGrows) {
  // 6000 files in 37 directories make 6037 paths, well above the 2^10 slots the memo starts with,
  // so it has to grow during the first round.
  Fixture f;
  std::vector<String> urls;
  for (int i = 0; i < 6000; ++i)
    urls.push_back(String("/d" + std::to_string(i % 37) + "/p" + std::to_string(i) + ".html"));
  PathMap want;
  for (int round = 0; round < 3; ++round) {
    // The step is 1, 2, then 3, so the rounds visit 6000, 3000 and 2000 URLs and the final counts
    // differ from path to path.
    for (size_t i = 0; i < urls.size(); i += 1 + round) {
      // The record is new but shares the text of urls[i], so the second call below can be answered
      // from the memo, even right after the first call made the memo grow.
      TestAccess hit(urls[i], static_cast<int>(i % 5));
      f.plugin.ProcessAccess(hit);
      f.plugin.ProcessAccess(hit);
      // The two keys a request must touch: the file and its directory. Both gain 2 hits and twice
      // the bytes.
      for (const std::string& p : {std::string(urls[i].view()), "/d" + std::to_string(i % 37)}) {
        want[p].first += 2;
        want[p].second += 2 * static_cast<int64_t>(i % 5);
      }
    }
  }
  // A plain comparison, so a failure reports just false and not the contents of two large maps.
  EXPECT_TRUE(Paths(f.plugin) == want);
}

TEST(PathBreakoutState, SavedLayout) {
  Fixture f;
  // The seven leading items: version (tag 0), total hits, total bytes, the flag for a stored
  // default, the default's two counts, and the number of entries. ResetState sets a default of
  // zeros, hence the flag 1 in an empty store.
  std::vector<std::pair<int, std::string>> empty = {
      {0, Int(100)}, {1, Int(0)}, {1, Int(0)}, {1, Int(1)}, {1, Int(0)}, {1, Int(0)}, {1, Int(0)}};
  EXPECT_EQ(Items(Saved(f.plugin)), empty);

  Request(f.plugin, "/a/b/c.html", 100);
  auto items = Items(Saved(f.plugin));
  // Seven leading items, then key, hits and bytes for each of the three paths.
  ASSERT_EQ(items.size(), 7u + 3 * 3);
  std::vector<std::pair<int, std::string>> head(items.begin(), items.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::pair<int, std::string>>{{0, Int(100)},
                                                            {1, Int(1)},
                                                            {1, Int(100)},
                                                            {1, Int(1)},
                                                            {1, Int(0)},
                                                            {1, Int(0)},
                                                            {1, Int(3)}}));
  // Entries are written in bucket order, which is no part of the layout checked here, so they are
  // collected by key.
  std::map<std::string, std::pair<std::string, std::string>> entries;
  for (size_t i = 7; i < items.size(); i += 3) {
    EXPECT_EQ(items[i].first, Serialize::kTagString);
    entries[items[i].second] = {items[i + 1].second, items[i + 2].second};
  }
  std::pair<std::string, std::string> one(Int(1), Int(100));
  EXPECT_EQ(entries, (std::map<std::string, std::pair<std::string, std::string>>{
                         {"/a", one}, {"/a/b", one}, {"/a/b/c.html", one}}));
}

TEST(PathBreakoutState, RoundTripReplacesWhatWasHeld) {
  Fixture f;
  Request(f.plugin, "/a/b.html", 10);
  Request(f.plugin, "/a/c.html", 20);
  Request(f.plugin, "/z", 5);
  // A cut-off of "0" means zero hits, so the page lists each path and differs if any of them is
  // lost.
  const std::string saved = Saved(f.plugin), page = Page(f.plugin, "0");
  const PathMap paths = Paths(f.plugin);

  Fixture g;
  // Gives the target something to lose: LoadState must replace the store, not add to it.
  Request(g.plugin, "/other", 1);
  Serialize in(saved);
  g.plugin.LoadState(in);
  // The reader has to consume the state to its last item; leftovers would mean that reader and
  // writer disagree on the layout.
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(Paths(g.plugin), paths);
  EXPECT_EQ(g.plugin.totalHits, 3);
  EXPECT_EQ(g.plugin.totalBytes, 35);
  EXPECT_EQ(Page(g.plugin, "0"), page);
  // Compares lengths only; equality of the bytes themselves is tested in
  // Version100LoadsAndSavesBackByteForByte.
  EXPECT_EQ(Saved(g.plugin).size(), saved.size());
}

TEST(PathBreakoutState, OtherVersionPrintsOnceAndLeavesEmpty) {
  Fixture f;
  Request(f.plugin, "/a", 1);
  Serialize in;
  // 101 is neither 100 nor 200, the two versions LoadState accepts, so it reports the version and
  // stops before reading the second item.
  unsigned char v101[4] = {101, 0, 0, 0};
  in.Write(0, v101, 4);
  in.Write(1, v101, 4);
  std::ostringstream captured;
  // std::cout must get its own buffer back before captured is destroyed. No assertion stands in
  // between that could leave the test early.
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  f.plugin.LoadState(in);
  std::cout.rdbuf(old);
  EXPECT_EQ(captured.str(),
            "Serialized PathBreakout Page plugin is of a version that cannot be deserialized\n"
            "with this version of the plugin.  Reseting state.\n");
  EXPECT_TRUE(Paths(f.plugin).empty());
  EXPECT_EQ(f.plugin.totalHits, 0);
  EXPECT_EQ(f.plugin.totalBytes, 0);
}

// A state whose counts all fit in 32 bits is version 100, as it always was:
// the bytes of the documented example load and save back unchanged.
TEST(PathBreakoutState, Version100LoadsAndSavesBackByteForByte) {
  auto item = [](char tag, const std::string& payload) {
    return std::string(1, tag) + Int(static_cast<int>(payload.size())) + payload;
  };
  // Version 100, 1 hit and 120 bytes in total, a stored default of 0 and 0, and one entry: "/a"
  // with 1 hit and 120 bytes.
  const std::string saved = item(0, Int(100)) + item(1, Int(1)) + item(1, Int(120)) +
                            item(1, Int(1)) + item(1, Int(0)) + item(1, Int(0)) + item(1, Int(1)) +
                            item(3, "/a") + item(1, Int(1)) + item(1, Int(120));
  Fixture f;
  Serialize in(saved);
  f.plugin.LoadState(in);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(Paths(f.plugin), (PathMap{{"/a", {1, 120}}}));
  EXPECT_EQ(Saved(f.plugin), saved);

  // Many paths, sharing buckets and grown through several sizes: a fresh
  // instance that loads them saves the same bytes, in either version.
  for (int64_t bytes : {int64_t{7}, int64_t{1} << 33}) {
    Fixture many;
    // 400 files in 13 directories, 413 paths. With 7 bytes a request the counts fit 32 bits and
    // the state is version 100; with 1 << 33 it is version 200.
    for (int i = 0; i < 400; ++i) {
      Request(many.plugin, ("/d" + std::to_string(i % 13) + "/p" + std::to_string(i)).c_str(),
              bytes);
    }
    const std::string before = Saved(many.plugin);
    Fixture loaded;
    Serialize again(before);
    // Identical bytes depend on the last step of ReadPaths, which puts the entries of each bucket
    // back in the order they were read.
    loaded.plugin.LoadState(again);
    ASSERT_TRUE(again.AtEnd());
    EXPECT_EQ(Saved(loaded.plugin), before) << bytes;
  }
}

// Which version a state is saved in, by its largest count: up to the
// 32-bit range version 100, past it (either way) version 200 with 64-bit
// counts. Either reads back into the same store and saves the same bytes.
TEST(PathBreakoutState, CountsPast32BitsAreSavedWide) {
  // The first values beyond either end of the 32-bit range.
  const int64_t big = int64_t{INT_MAX} + 1, small = int64_t{INT_MIN} - 1;
  struct Case {
    const char* what;
    // The totals, the counts of "/a" and the bytes of the default are set separately, so a case
    // can push just one of them out of range.
    int64_t total_hits, total_bytes, hits, bytes, default_bytes;
    int version;
  } cases[] = {
      {"all fit", INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0, 100},
      {"negatives fit", INT_MIN, 0, 1, INT_MIN, INT_MIN, 100},
      {"total hits", big, 1, 1, 1, 0, 200},
      {"total bytes", 1, big, 1, 1, 0, 200},
      {"path hits", 1, 1, big, 1, 0, 200},
      {"path bytes", 1, 5 * big, 1, 5 * big, 0, 200},
      {"below the range", 1, 1, 1, small, 0, 200},
      {"the default", 1, 1, 1, 1, big, 200},
      {"the largest", INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MIN, 200},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.plugin.totalHits = c.total_hits;
    f.plugin.totalBytes = c.total_bytes;
    f.plugin.paths.SetDefault(PathBreakout::Counts(0, c.default_bytes));
    f.plugin.paths[String("/a")] = PathBreakout::Counts(c.hits, c.bytes);
    // Counts that always fit: a single large count elsewhere must widen the whole state, including
    // these.
    f.plugin.paths[String("/b")] = PathBreakout::Counts(1, 2);
    const std::string saved = Saved(f.plugin);
    const auto items = Items(saved);
    ASSERT_FALSE(items.empty()) << c.what;
    EXPECT_EQ(items[0], std::make_pair(0, Int(c.version))) << c.what;
    if (c.version == 200) {
      // Every count is 8 bytes: totals, default, and each path's two.
      EXPECT_EQ(items[1], std::make_pair(4, Int64(c.total_hits))) << c.what;
      EXPECT_EQ(items[2], std::make_pair(4, Int64(c.total_bytes))) << c.what;
      // The default flag stays a 32-bit item (tag 1) in a wide state; only the counts become
      // 64-bit items (tag 4).
      EXPECT_EQ(items[3], std::make_pair(1, Int(1))) << c.what;
      EXPECT_EQ(items[5], std::make_pair(4, Int64(c.default_bytes))) << c.what;
      EXPECT_EQ(items.size(), 7u + 2 * 3) << c.what;
      // Item 7 is the first key, so its counts are items 8 and 9; the next entry's are 11 and 12.
      for (size_t i = 8; i < items.size(); i += 3) {
        EXPECT_EQ(items[i].first, 4) << c.what;
        EXPECT_EQ(items[i + 1].first, 4) << c.what;
      }
    }

    Fixture g;
    Serialize in(saved);
    g.plugin.LoadState(in);
    EXPECT_TRUE(in.AtEnd()) << c.what;
    EXPECT_EQ(Paths(g.plugin), Paths(f.plugin)) << c.what;
    EXPECT_EQ(g.plugin.totalHits, c.total_hits) << c.what;
    EXPECT_EQ(g.plugin.totalBytes, c.total_bytes) << c.what;
    // The default is outside what Paths returns, so it needs its own check.
    EXPECT_EQ(g.plugin.paths.defaultValue.second, c.default_bytes) << c.what;
    EXPECT_EQ(Saved(g.plugin), saved) << c.what;
  }
}

TEST(PathBreakoutState, DamagedStateLeavesEmpty) {
  // A valid header and a table that claims more entries than follow, or a
  // negative count, or an entry cut short: nothing of it is kept.
  auto item = [](char tag, const std::string& payload) {
    return std::string(1, tag) + Int(static_cast<int>(payload.size())) + payload;
  };
  const std::string header = item(0, Int(100)) + item(1, Int(4)) + item(1, Int(4));
  // A sound entry. Placed before the damage, it shows that what was read successfully is discarded
  // as well.
  const std::string entry = item(3, "/a") + item(1, Int(4)) + item(1, Int(8));
  const std::string table_start = header + item(1, Int(1)) + item(1, Int(0)) + item(1, Int(0));
  // In order: 1000 entries claimed and one present, a negative count, a second entry missing its
  // last byte, a cut inside the 9-byte version item, 32-bit totals in a wide state, and 32-bit
  // entry counts in a wide state.
  const std::string states[] = {
      table_start + item(1, Int(1000)) + entry,
      table_start + item(1, Int(-1)),
      table_start + item(1, Int(2)) + entry + entry.substr(0, entry.size() - 1),
      header.substr(0, 7),
      // Version 200 holds 64-bit counts: 32-bit ones there are damage.
      item(0, Int(200)) + item(1, Int(4)) + item(1, Int(4)) + item(1, Int(0)) + item(1, Int(0)),
      item(0, Int(200)) + item(4, Int64(4)) + item(4, Int64(4)) + item(1, Int(0)) +
          item(1, Int(1)) + entry,
  };
  for (const std::string& state : states) {
    Fixture f;
    // Puts a path in the store, so an empty result proves that the earlier contents went too.
    Request(f.plugin, "/kept?", 1);
    Serialize in(state);
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    f.plugin.LoadState(in);
    std::cout.rdbuf(old);
    // The stream's flag is how the host learns of the damage, since LoadState returns nothing and
    // prints nothing here.
    EXPECT_TRUE(in.Failed());
    EXPECT_TRUE(Paths(f.plugin).empty());
    EXPECT_EQ(f.plugin.totalHits, 0);
    EXPECT_EQ(f.plugin.totalBytes, 0);
    EXPECT_EQ(captured.str(), "");   // a damaged state is not another version
    Request(f.plugin, "/after", 1);  // and the instance still works
    EXPECT_EQ(Paths(f.plugin), (PathMap{{"/after", {1, 1}}}));
  }
}

// Merging a saved state adds it path by path, as recording its requests
// after the held ones would; a state that cannot be read changes nothing.
TEST(PathBreakoutState, MergeAddsEveryPathAndBothTotals) {
  // The fixture both is the reference: it records the requests of one and then those of two, which
  // is what the merge has to equal.
  Fixture one, two, both;
  for (PathBreakout* p : {&one.plugin, &both.plugin}) {
    Request(*p, "/a/b.html", 10);
    Request(*p, "/z", 5);
  }
  for (PathBreakout* p : {&two.plugin, &both.plugin}) {
    Request(*p, "/a/c.html", 20);
    Request(*p, "/z", INT_MAX);
  }
  // The total of two is INT_MAX + 20 bytes, so its state is version 200 and the merge reads 64-bit
  // counts.
  Serialize in(Saved(two.plugin));
  ASSERT_TRUE(one.plugin.MergeState(in));
  EXPECT_EQ(Paths(one.plugin), Paths(both.plugin));
  EXPECT_EQ(one.plugin.totalHits, 4);
  EXPECT_EQ(one.plugin.totalBytes, int64_t{INT_MAX} + 35);  // past 32 bits: a wide state
  // Pages match even if the tables hold their entries in a different order, because OutputHTML
  // sorts by path.
  EXPECT_EQ(Page(one.plugin, "0"), Page(both.plugin, "0"));
  Request(one.plugin, "/z", 1);  // the recently seen paths still count right
  EXPECT_EQ(Paths(one.plugin)["/z"].first, 3);

  std::string other_version = Saved(two.plugin);
  // Byte 5 is the lowest byte of the version, just after the item's tag and length; it turns 200
  // into 101.
  other_version[5] = 101;
  // The version takes 9 bytes and each 64-bit total 13, so 30 bytes end within the second total.
  const std::string cut = Saved(two.plugin).substr(0, 30);
  for (const std::string& bad : {other_version, cut, std::string()}) {
    const PathMap before = Paths(one.plugin);
    Serialize s(bad);
    // MergeState reads into a table of its own and adds it only once the whole state was read,
    // which is why a failure leaves no partial sums.
    EXPECT_FALSE(one.plugin.MergeState(s));
    EXPECT_EQ(Paths(one.plugin), before);
    EXPECT_EQ(one.plugin.totalHits, 5);
  }
}

// Sets the store directly: totals and per-path hits (bytes = 10 * hits, at
// most INT_MAX).
void Fill(PathBreakout& p, int total, std::initializer_list<std::pair<const char*, int>> entries) {
  // totalBytes is left alone, so only the hit total, from which shares and thresholds are derived,
  // is set.
  p.totalHits = total;
  for (const auto& e : entries) {
    // Tests before multiplying: 214748364 * 10 still fits an int, 214748365 * 10 would overflow.
    const int bytes = e.second > INT_MAX / 10 ? INT_MAX : 10 * e.second;
    p.paths[String(e.first)] = PathBreakout::Counts(e.second, bytes);
  }
}

// Matches the link including its closing quote, so "/a" is not found in a link to "/a/b". The path
// is compared as written, so it must hold nothing that the page escapes.
bool Shows(const std::string& page, const char* path) {
  return page.find(std::string("<a href='") + path + "'>") != std::string::npos;
}

// One percent is rounded up to a whole hit before it is multiplied: 250 hits give 3, times 5 is
// 15; 50 hits give 1, times 3 is 3. Without a '%' the number is a count of hits and the total
// plays no part.
TEST(PathBreakoutPage, CutoffThresholds) {
  struct Case {
    const char* setting;
    int total;
    const char* heading;
    int shown_from;  // the fewest hits that are shown
  } cases[] = {
      {nullptr, 1000, "URL (Top 3%):", 30},      {"5%", 250, "URL (Top 5%):", 15},
      {"20", 1000000, "URL (Top 20 hits):", 20}, {"20", 1, "URL (Top 20 hits):", 20},
      {"0", 1000, "URL (Top 0 hits):", 0},       {"0%", 1000, "URL (Top 0%):", 0},
      {"", 1000, "URL (Top 3%):", 30},           {nullptr, 50, "URL (Top 3%):", 3},
      {"-4", 10, "URL (Top -4 hits):", -4},
  };
  for (const Case& c : cases) {
    Fixture f;
    // One path exactly at the threshold and one a single hit below pin the limit from both sides.
    Fill(f.plugin, c.total, {{"/below", c.shown_from - 1}, {"/at", c.shown_from}});
    std::string page = Page(f.plugin, c.setting);
    std::string what = c.setting ? c.setting : "(none)";
    EXPECT_NE(page.find(std::string("<b>") + c.heading + "</b></TD>"), std::string::npos) << what;
    EXPECT_TRUE(Shows(page, "/at")) << what;
    EXPECT_FALSE(Shows(page, "/below")) << what;
  }
}

TEST(PathBreakoutPage, HugeCutoffAndTotalsDoNotOverflow) {
  Fixture f;
  Fill(f.plugin, INT_MAX, {{"/all", INT_MAX}});
  // The number is held at 2147483647 when read. One percent of the hits is 21474837, and the
  // product lies far above the hits of "/all", so the row is left out.
  std::string page = Page(f.plugin, "99999999999%");
  EXPECT_NE(page.find("<b>URL (Top 2147483647%):</b>"), std::string::npos);
  EXPECT_FALSE(Shows(page, "/all"));
  page = Page(f.plugin, "0");
  EXPECT_NE(
      page.find(
          "<TD align=right>100.0%</td>\n  <TD WIDTH=5></TD>\n  <TD align=right>2147483647</td>"),
      std::string::npos);
}

TEST(PathBreakoutPage, CountsPast32BitsShowInFull) {
  struct Case {
    // The last case has a total of -1: its share is beyond 64 bits and is held at -INT64_MAX
    // tenths, which prints as -922337203685477580.7%.
    int64_t hits, total, bytes;
    const char* cells;  // share, hits, bytes
  } cases[] = {
      {int64_t{1} << 31, int64_t{1} << 32, 17548180182, "50.0%|2147483648|17548180182"},
      {3, 3, (int64_t{1} << 32) + 1, "100.0%|3|4294967297"},
      {INT64_MAX, INT64_MAX, INT64_MAX, "100.0%|9223372036854775807|9223372036854775807"},
      {INT64_MAX / 3, INT64_MAX, 0, "33.3%|3074457345618258602|0"},
      // Counts of a damaged state, as they are.
      {INT64_MAX, -1, -1, "-922337203685477580.7%|9223372036854775807|-1"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.plugin.totalHits = c.total;
    f.plugin.paths[String("/p")] = PathBreakout::Counts(c.hits, c.bytes);
    std::string want = c.cells;
    const std::string between = "</td>\n  <TD WIDTH=5></TD>\n  <TD align=right>";
    // Each bar becomes the markup between two cells. That markup has no bar in it, so the loop
    // ends.
    for (size_t bar; (bar = want.find('|')) != std::string::npos;) want.replace(bar, 1, between);
    // Includes the end of the row, so the three cells must be its last ones.
    want = "<TD align=right>" + want + "</td>\n</tr>";
    // Shown at the default cut-off (3% of the hits) as at none.
    for (const char* cutoff : {"0", static_cast<const char*>(nullptr)}) {
      EXPECT_NE(Page(f.plugin, cutoff).find(want), std::string::npos) << c.cells;
    }
  }
}

// Shares are whole tenths of a percent, rounded down: 2 of 3 is 2000 / 3 = 666 tenths, or 66.6%. A
// total of 0 yields 0.0% instead of a division by zero, and a share may exceed 100%.
TEST(PathBreakoutPage, SharesAreCutAfterTheFirstDecimal) {
  struct Case {
    int hits, total;
    const char* share;
  } cases[] = {
      {2, 3, "66.6%"},   {1, 3, "33.3%"},      {3, 3, "100.0%"}, {1, 0, "0.0%"},
      {1, 1000, "0.1%"}, {999, 1000, "99.9%"}, {7, 2, "350.0%"},
  };
  for (const Case& c : cases) {
    Fixture f;
    Fill(f.plugin, c.total, {{"/p", c.hits}});
    std::string page = Page(f.plugin, "0");
    // The capital </TD> before the gap closes the name cell, which ties the match to the share
    // column.
    EXPECT_NE(page.find(std::string("</TD>\n  <TD WIDTH=5></TD>\n  <TD align=right>") + c.share +
                        "</td>"),
              std::string::npos)
        << c.hits << "/" << c.total;
  }
}

TEST(PathBreakoutPage, TreeInPathOrderByteForByte) {
  // /docs-old sorts between /docs and /docs/a, so /docs/a is drawn below it.
  Fixture f;
  // This and the next request differ by a trailing '/' only, so they add up to one row with 2 hits
  // and 30 bytes, 66.6% of the 3 requests.
  Request(f.plugin, "/docs/a", 10);
  Request(f.plugin, "/docs/a/", 20);
  Request(f.plugin, "/docs-old", 5);
  EXPECT_EQ(Page(f.plugin, "0"),
            "<table cellspacing=0 cellpadding=0 border=0>\n"
            "<tr>\n  <TD valign=center ><b>URL (Top 0 hits):</b></TD>\n"
            "  <TD widht=5></TD><TD align=right><b>Percent:</b></td>\n"
            "  <TD widht=5></TD><TD align=right><b>Hits:</b></td>\n"
            "  <TD widht=5></TD><TD align=right><b>B/W:</b></td>\n</tr>\n"
            "<tr>\n  <td colspan=7 bgcolor=#000000><img src='images/clear.gif' width=1 height=1 "
            "alt='------------------------------------------'></TD>\n</tr>\n"
            "<tr>\n  <td valign=center ><img src='images/T.gif' align=top alt='|-'> "
            "<a href='/docs'>docs</a></TD>\n"
            "  <TD WIDTH=5></TD>\n  <TD align=right>66.6%</td>\n"
            "  <TD WIDTH=5></TD>\n  <TD align=right>2</td>\n"
            "  <TD WIDTH=5></TD>\n  <TD align=right>30</td>\n</tr>\n"
            "<tr>\n  <td valign=center ><img src='images/L.gif' align=top alt='`-'> "
            "<a href='/docs-old'>docs-old</a></TD>\n"
            "  <TD WIDTH=5></TD>\n  <TD align=right>33.3%</td>\n"
            "  <TD WIDTH=5></TD>\n  <TD align=right>1</td>\n"
            "  <TD WIDTH=5></TD>\n  <TD align=right>5</td>\n</tr>\n"
            "<tr>\n  <td valign=center ><img src='images/E.gif' align=top alt='&nbsp;&nbsp;'>"
            "<img src='images/L.gif' align=top alt='`-'> <a href='/docs/a'>a</a></TD>\n"
            "  <TD WIDTH=5></TD>\n  <TD align=right>66.6%</td>\n"
            "  <TD WIDTH=5></TD>\n  <TD align=right>2</td>\n"
            "  <TD WIDTH=5></TD>\n  <TD align=right>30</td>\n</tr>\n"
            "</table>\n");
}

TEST(PathBreakoutPage, EmptyStoreDrawsHeadingsAndSeparatorOnly) {
  Fixture f;
  Request(f.plugin, "/a", 1);
  // With a total of 0 the threshold is 0 as well, so the page is bare because no path is left, not
  // because of the cut-off.
  f.plugin.ResetState();
  EXPECT_EQ(Page(f.plugin, nullptr),
            "<table cellspacing=0 cellpadding=0 border=0>\n"
            "<tr>\n  <TD valign=center ><b>URL (Top 3%):</b></TD>\n"
            "  <TD widht=5></TD><TD align=right><b>Percent:</b></td>\n"
            "  <TD widht=5></TD><TD align=right><b>Hits:</b></td>\n"
            "  <TD widht=5></TD><TD align=right><b>B/W:</b></td>\n</tr>\n"
            "<tr>\n  <td colspan=7 bgcolor=#000000><img src='images/clear.gif' width=1 height=1 "
            "alt='------------------------------------------'></TD>\n</tr>\n"
            "</table>\n");
}

TEST(PathBreakoutPage, LogTextIsEscapedAndUnsafeLinksDisarmed) {
  Fixture f;
  Request(f.plugin, "/x'><script>&\"", 1);
  Request(f.plugin, "javascript:alert(1)", 1);
  Request(f.plugin, "http://host/p", 1);
  Request(f.plugin, "/", 1);
  std::string page = Page(f.plugin, "0");
  EXPECT_NE(
      page.find(
          "<a href='/x&#39;&gt;&lt;script&gt;&amp;&quot;'>x&#39;&gt;&lt;script&gt;&amp;&quot;</a>"),
      std::string::npos);
  // The log text must not appear as a tag anywhere, neither in a link target nor in a name.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // The target is replaced by '#', while the text remains readable as the name.
  EXPECT_NE(page.find("<td valign=center ><a href='#'>javascript:alert(1)</a>"), std::string::npos);
  // The server-level key and the root are drawn at depth 0.
  EXPECT_NE(page.find("<td valign=center ><a href='http://host'>host</a>"), std::string::npos);
  EXPECT_NE(page.find("<td valign=center ><a href='/'>/</a>"), std::string::npos);
}

// An https:// target is drawn as an http:// one, its server name at depth
// 0; a query's '/' make no levels and stay in the name.
TEST(PathBreakoutPage, AbsoluteTargetsAndQueriesDrawLikePaths) {
  Fixture f;
  Request(f.plugin, "https://host/d/x", 1);
  Request(f.plugin, "/a/b?x=/c/d", 1);
  // The '/' before the '?' is a directory separator, so the row hangs below "/a" and its name is
  // "?r=/".
  Request(f.plugin, "/a/?r=/", 1);
  const std::string page = Page(f.plugin, "0");
  const std::string e = "<img src='images/E.gif' align=top alt='&nbsp;&nbsp;'>";
  const std::string t = "<img src='images/T.gif' align=top alt='|-'> ";
  const std::string l = "<img src='images/L.gif' align=top alt='`-'> ";
  const std::string rows[] = {
      "<td valign=center >" + l + "<a href='/a'>a</a>",
      "<td valign=center >" + e + t + "<a href='/a/?r=/'>?r=/</a>",
      "<td valign=center >" + e + l + "<a href='/a/b?x=/c/d'>b?x=/c/d</a>",
      "<td valign=center ><a href='https://host'>host</a>",
      "<td valign=center >" + l + "<a href='https://host/d'>d</a>",
      "<td valign=center >" + e + l + "<a href='https://host/d/x'>x</a>",
  };
  // Each search starts where the previous row was found, so the rows must also appear in this
  // order. A missing row leaves the position unchanged and does not make the later ones fail.
  size_t at = 0;
  for (const std::string& row : rows) {
    const size_t found = page.find(row, at);
    EXPECT_NE(found, std::string::npos) << row << "\n" << page;
    if (found != std::string::npos) at = found;
  }
  // A name ending in "https:" would mean that the scheme had been counted as a directory.
  EXPECT_EQ(page.find("https:<"), std::string::npos);
  EXPECT_EQ(page.find("></a>"), std::string::npos);  // no row without a name
}

TEST(PathBreakoutPage, RowsDeeperThanTheRendererCanDrawAreLeftOut) {
  Fixture f;
  std::string url;
  // 1001 segments make 1001 paths, each one level deeper than the last; the count below shows that
  // recording has no depth limit here, only drawing.
  for (int i = 0; i < 1001; ++i) url += "/a";
  Request(f.plugin, url.c_str(), 1);
  EXPECT_EQ(f.plugin.paths.Count(), 1001);
  std::string page = Page(f.plugin, "0");
  size_t rows = 0;
  for (size_t pos = 0; (pos = page.find("<a href='", pos)) != std::string::npos; ++pos) ++rows;
  EXPECT_EQ(rows, 1000u);
  // Only the deepest path is missing; its parent, two characters shorter, is still drawn.
  EXPECT_EQ(page.find("<a href='" + url + "'>"), std::string::npos);
  EXPECT_NE(page.find("<a href='" + url.substr(0, url.size() - 2) + "'>"), std::string::npos);
}

TEST(PathBreakoutPage, OutputChangesNothing) {
  Fixture f;
  Request(f.plugin, "/a/b", 3);
  // The saved bytes cover totals, default, counts and entry order, so a change to any of them by
  // rendering would show.
  const std::string before = Saved(f.plugin);
  const std::string page = Page(f.plugin, nullptr);
  EXPECT_EQ(Page(f.plugin, nullptr), page);
  EXPECT_EQ(Saved(f.plugin), before);
}

}  // namespace
