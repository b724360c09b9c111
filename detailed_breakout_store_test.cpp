// The DetailedBreakout store on its arena, through the saved state: what the
// containers' table record allows beyond what recording makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "detailed_breakout.h"
#include "frame/test_host.h"
#include "host/serialize.h"

namespace {

void Int(Serialize& s, int v, unsigned char tag = 1) {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i)
    b[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
  s.Write(tag, b, 4);
}

void Int64(Serialize& s, int64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i)
    b[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
  s.Write(4, b, 8);
}

void Hit(Serialize& s, int64_t seconds, const char* url, const char* referrer) {
  Date(seconds, 0).Save(s);
  String(url).SaveState(s);
  String(referrer).SaveState(s);
}

std::string Saved(DetailedBreakout& plugin) {
  Serialize s;
  plugin.SaveState(s);
  return s.bytes();
}

void Record(DetailedBreakout& plugin, const char* visitor, const char* url,
            const char* referrer = "") {
  test_host::TestAccess access;
  access.SetField(1, String(visitor)).SetURL(String(url)).SetReferrer(String(referrer));
  plugin.ProcessAccess(access);
}

TEST(DetailedBreakoutStore, AStoredDefaultTrailStartsEveryNewVisitor) {
  Serialize state;
  Int(state, 101, 0);
  Int(state, 1);  // a default trail of one hit
  Int(state, 1);
  Hit(state, 7, "/default", "");
  Int(state, 1);  // one visitor
  String("k").SaveState(state);
  Int(state, 2);
  Hit(state, 8, "/same", "/r");
  Hit(state, 9, "/same", "/r");

  int error = 0;
  DetailedBreakout plugin(error);
  Serialize in(state.bytes());
  plugin.LoadState(in);
  ASSERT_TRUE(in.AtEnd());
  EXPECT_EQ(Saved(plugin), state.bytes());
  const DetailedBreakout::Trail& k = *plugin.trails.Find(String("k"));
  EXPECT_EQ(k.head->data.second.first.c_str(), k.tail->data.second.first.c_str())
      << "equal texts of a loaded store share one representation";

  Record(plugin, "new", "/x");
  const DetailedBreakout::Trail& fresh = *plugin.trails.Find(String("new"));
  ASSERT_EQ(fresh.count, 2);
  EXPECT_EQ(fresh.head->data.second.first, String("/default"));
  EXPECT_EQ(fresh.tail->data.second.first, String("/x"));
  EXPECT_EQ(plugin.trails.defaultValue.count, 1) << "the default itself is left as it was";

  plugin.ResetState();
  EXPECT_EQ(plugin.trails.defaultValue.count, 0);
  Record(plugin, "new", "/y");
  EXPECT_EQ(plugin.trails.Find(String("new"))->count, 1);
}

TEST(DetailedBreakoutStore, ALargeStoreSurvivesSaveAndLoad) {
  // Repeated and distinct texts, enough of them for the loader's sharing of
  // equal texts to see every kind of collision.
  int error = 0;
  DetailedBreakout source(error);
  for (int i = 0; i < 80000; ++i) {
    const std::string url =
        i % 2 ? "/d" + std::to_string(i % 13) + "/p.html" : "/u" + std::to_string(i);
    Record(source, std::to_string(i % 997).c_str(), url.c_str(),
           ("/r" + std::to_string(i % 3 ? i : 0)).c_str());
  }
  const std::string bytes = Saved(source);
  DetailedBreakout target(error);
  Record(target, "old", "/gone");
  Serialize in(bytes);
  target.LoadState(in);
  EXPECT_TRUE(in.AtEnd());
  // The table is filled in saved order, so its buckets may chain in another
  // order: the same record sizes, the same page.
  EXPECT_EQ(Saved(target).size(), bytes.size());
  test_host::TestSettings settings;
  std::ostringstream a, b;
  source.OutputHTML(a, settings);
  target.OutputHTML(b, settings);
  EXPECT_TRUE(a.str() == b.str());
}

// A trail of more hits than an int counts is saved as version 201, whose
// trail counts are 64-bit; that version is read like 101, and a store
// whose counts fit is saved as 101 again.
TEST(DetailedBreakoutStore, TrailCountsPast32BitsAreSavedWide) {
  auto store = [](bool wide, int64_t count, int hits) {
    Serialize s;
    Int(s, wide ? 201 : 101, 0);
    Int(s, 1);
    if (wide)
      Int64(s, 0);
    else
      Int(s, 0);
    Int(s, 1);
    String("k").SaveState(s);
    if (wide)
      Int64(s, count);
    else
      Int(s, static_cast<int>(count));
    for (int i = 0; i < hits; ++i) Hit(s, 8 + i, "/p", "/r");
    return s.Release();
  };
  int error = 0;
  DetailedBreakout plugin(error);
  Serialize in(store(true, 2, 2));
  plugin.LoadState(in);
  ASSERT_TRUE(in.AtEnd());
  ASSERT_EQ(plugin.trails.Count(), 1);
  EXPECT_EQ(plugin.trails.Find(String("k"))->count, 2);
  EXPECT_EQ(Saved(plugin), store(false, 2, 2));

  // The count item is what decides; past INT_MAX it is written in 8 bytes.
  plugin.trails.Find(String("k"))->count = int64_t{INT32_MAX} + 1;
  const std::string wide = Saved(plugin);
  EXPECT_EQ(wide, store(true, int64_t{INT32_MAX} + 1, 2));

  // A wide count that is negative or more than the stream can hold is
  // damage: nothing is kept.
  for (const std::string& damaged : {store(true, -1, 0), store(true, int64_t{1} << 40, 2), wide}) {
    DetailedBreakout target(error);
    Record(target, "old", "/gone");
    Serialize bad(damaged);
    target.LoadState(bad);
    EXPECT_TRUE(bad.Failed());
    EXPECT_EQ(target.trails.Count(), 0);
  }
}

// Stores with 64-bit trail counts merge as the others do; the sum, whose
// counts fit, is saved as 101; a wide count the hits do not fill is damage.
TEST(DetailedBreakoutStore, WideStoresMerge) {
  auto store = [](bool wide, int64_t count, int first) {
    Serialize s;
    Int(s, wide ? 201 : 101, 0);
    Int(s, 1);
    if (wide)
      Int64(s, 0);
    else
      Int(s, 0);
    Int(s, 1);
    String("k").SaveState(s);
    if (wide)
      Int64(s, count);
    else
      Int(s, static_cast<int>(count));
    for (int i = 0; i < 2; ++i) Hit(s, first + 2 * i, "/p", "/r");
    return s.Release();
  };
  int error = 0;
  DetailedBreakout plugin(error);
  std::vector<Serialize> states;
  states.emplace_back(store(true, 2, 8));   // hits at 8 and 10
  states.emplace_back(store(false, 2, 9));  // 9 and 11
  Serialize out;
  ASSERT_EQ(plugin.MergeStates(states, out), 2u);
  Serialize expected;
  Int(expected, 101, 0);
  Int(expected, 1);
  Int(expected, 0);
  Int(expected, 1);
  String("k").SaveState(expected);
  Int(expected, 4);
  for (int t : {8, 9, 10, 11}) Hit(expected, t, "/p", "/r");
  EXPECT_EQ(out.bytes(), expected.bytes());

  std::vector<Serialize> bad;
  bad.emplace_back(store(false, 2, 8));
  bad.emplace_back(store(true, int64_t{INT32_MAX} + 1, 9));
  Serialize none;
  EXPECT_EQ(plugin.MergeStates(bad, none), 1u);
}

// Thousands of visitors, each handed on as one shared text and coming back
// while the store grows: every hit lands at the tail of its own trail.
TEST(DetailedBreakoutStore, ManySharedVisitorsKeepTheirOwnTrailsWhileTheStoreGrows) {
  int error = 0;
  DetailedBreakout plugin(error);
  std::vector<String> visitors;
  for (int i = 0; i < 20000; ++i)
    visitors.push_back(String("10." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
  const String url("/p");
  std::vector<int> hits(visitors.size());
  test_host::TestAccess access;
  for (int round = 0; round < 4; ++round) {
    for (size_t i = round; i < visitors.size(); i += 1 + round) {
      access.SetField(1, visitors[i]).SetURL(url);
      plugin.ProcessAccess(access);
      ++hits[i];
    }
  }
  ASSERT_EQ(plugin.trails.Count(), static_cast<int>(visitors.size()));
  for (size_t i = 0; i < visitors.size(); ++i) {
    ASSERT_EQ(plugin.trails.Find(visitors[i])->count, hits[i]) << i;
  }
}

TEST(DetailedBreakoutStore, ASharedVisitorTextFindsItsTrailAfterEveryReset) {
  // The host hands a visitor who comes again as the same shared text.
  int error = 0;
  DetailedBreakout plugin(error);
  const String visitor("10.0.0.1");
  const String other("10.0.0.2");
  test_host::TestAccess access;
  auto hit = [&](const String& who, const char* url) {
    access.SetField(1, who).SetURL(String(url));
    plugin.ProcessAccess(access);
  };
  hit(visitor, "/a");
  hit(other, "/b");
  hit(visitor, "/c");
  EXPECT_EQ(plugin.trails.Find(visitor)->count, 2);

  plugin.ResetState();
  hit(visitor, "/d");
  ASSERT_EQ(plugin.trails.Count(), 1);
  EXPECT_EQ(plugin.trails.Find(visitor)->count, 1);

  const std::string saved = Saved(plugin);
  hit(visitor, "/e");
  Serialize in(saved);
  plugin.LoadState(in);
  hit(visitor, "/f");
  const DetailedBreakout::Trail& trail = *plugin.trails.Find(visitor);
  ASSERT_EQ(trail.count, 2);
  EXPECT_EQ(trail.head->data.second.first, String("/d"));
  EXPECT_EQ(trail.tail->data.second.first, String("/f"));
}

}  // namespace
