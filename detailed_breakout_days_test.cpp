// The DetailedBreakout store by day: a day saved, let go of and loaded
// back gives the same store as one that was never split.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "detailed_breakout.h"
#include "frame/test_host.h"
#include "host/serialize.h"

namespace {

// 2026-03-01 00:00:00 UTC.
constexpr int64_t kMarch1 = 1772323200;
constexpr int64_t kDay = 86400;

struct HitSpec {
  const char* visitor;
  int64_t seconds;
  int offset_minutes;
  const char* url;
};

std::unique_ptr<DetailedBreakout> Make() {
  int error = 0;
  return std::make_unique<DetailedBreakout>(error);
}

void Record(DetailedBreakout& plugin, const HitSpec& h) {
  test_host::TestAccess access;
  access.SetField(1, String(h.visitor)).SetURL(String(h.url)).SetReferrer(String("/from"));
  access.SetDate(Date(h.seconds, h.offset_minutes));
  plugin.ProcessAccess(access);
}

std::string Page(DetailedBreakout& plugin) {
  test_host::TestSettings settings;
  std::ostringstream out;
  plugin.OutputHTML(out, settings.table());
  return out.str();
}

std::string SavedDay(DetailedBreakout& plugin, int64_t day) {
  Serialize s;
  plugin.SaveDay(day, s);
  return s.bytes();
}

bool LoadDay(DetailedBreakout& plugin, const std::string& bytes) {
  Serialize s(bytes);
  return plugin.LoadDay(s);
}

// Three days of the log's own clock: "a" crosses midnight at +0100 (23:30
// and 00:10 local are one hour apart in UTC but on two dates), "b" comes
// on the first and third days, "c" only on the second.
const std::vector<HitSpec> kHits = {
    {"a", kMarch1 + 22 * 3600 + 1800 - 3600, 60, "/x/1.html"},  // 01 Mar 23:30 +0100
    {"b", kMarch1 + 23 * 3600 - 3600, 60, "/y/"},               // 01 Mar 23:00 +0100
    {"a", kMarch1 + 23 * 3600 + 600, 60, "/x/2.html"},          // 02 Mar 00:10 +0100
    {"c", kMarch1 + kDay + 3600, 60, "/z/deep/3.html"},         // 02 Mar 02:00 +0100
    {"a", kMarch1 + kDay + 7200, 60, "/x/3.html"},              // 02 Mar
    {"b", kMarch1 + 2 * kDay + 60, 0, "/y/2"},                  // 03 Mar 00:01 +0000
};
const int64_t kDay1 = kMarch1 / kDay, kDay2 = kDay1 + 1, kDay3 = kDay1 + 2;

TEST(DetailedBreakoutDays, DaysAreTheLogsClockDates) {
  auto plugin = Make();
  for (const HitSpec& h : kHits) Record(*plugin, h);
  EXPECT_EQ(plugin->HeldDays(), (std::vector<int64_t>{kDay1, kDay2, kDay3}));
  const std::map<int64_t, DetailedBreakout::DayTotals> totals = plugin->AllDayTotals();
  const std::map<int64_t, DetailedBreakout::DayTotals> expected = {
      {kDay1, {2, 2}}, {kDay2, {2, 3}}, {kDay3, {1, 1}}};
  EXPECT_EQ(totals, expected);
  EXPECT_EQ(Date(-1, 0).ClockDay(), -1);
  EXPECT_EQ(Date(-1, 1).ClockDay(), 0);
  EXPECT_EQ(Date(kDay - 1, 0).ClockDay(), 0);
  EXPECT_EQ(Date(kDay - 1, -1).ClockDay(), 0);
  EXPECT_EQ(Date(kDay - 60, 1).ClockDay(), 1);
}

// Every day saved, let go of, and loaded back into a new store in day
// order: the same page, the same totals, and each day's state the same.
TEST(DetailedBreakoutDays, DaysSavedAndLoadedBackMakeTheSameStore) {
  auto whole = Make();
  for (const HitSpec& h : kHits) Record(*whole, h);
  const std::string page = Page(*whole);
  std::map<int64_t, std::string> saved;
  for (int64_t day : whole->HeldDays()) saved[day] = SavedDay(*whole, day);
  const auto totals = whole->AllDayTotals();

  auto split = Make();
  for (const HitSpec& h : kHits) Record(*split, h);
  for (int64_t day : split->HeldDays()) split->ReleaseDay(day);
  EXPECT_TRUE(split->HeldDays().empty());
  EXPECT_EQ(split->trails.Count(), 0) << "visitors with no hit left are gone";
  EXPECT_EQ(split->AllDayTotals(), totals) << "a day let go of keeps its totals";
  EXPECT_EQ(split->AllVisitors(), 3u) << "a visitor of two days counts once";
  Serialize index;
  split->SaveDaysIndex(index);

  auto back = Make();
  Serialize index_in(index.bytes());
  ASSERT_TRUE(back->LoadDaysIndex(index_in));
  EXPECT_EQ(back->AllDayTotals(), totals);
  EXPECT_EQ(back->AllVisitors(), 3u);
  for (const auto& day : saved) ASSERT_TRUE(LoadDay(*back, day.second)) << day.first;
  EXPECT_EQ(back->AllVisitors(), 3u);
  EXPECT_EQ(back->HeldDays(), whole->HeldDays());
  EXPECT_EQ(Page(*back), page);
  EXPECT_EQ(back->AllDayTotals(), totals);
  for (const auto& day : saved) EXPECT_EQ(SavedDay(*back, day.first), day.second) << day.first;

  // A day's stream is a whole state of that day's hits.
  auto one = Make();
  Serialize day2(saved[kDay2]);
  one->LoadState(day2);
  EXPECT_TRUE(day2.AtEnd());
  EXPECT_EQ(one->HeldDays(), std::vector<int64_t>{kDay2});
  EXPECT_EQ(one->trails.Count(), 2);
}

// Letting go of one day leaves the other days' hits, in order; a late hit
// for that day comes after the day's hits once the day is loaded back.
TEST(DetailedBreakoutDays, ADayLetGoOfAndReopenedKeepsItsOrder) {
  auto plugin = Make();
  for (const HitSpec& h : kHits) Record(*plugin, h);
  const std::string day1 = SavedDay(*plugin, kDay1);
  plugin->ReleaseDay(kDay1);
  EXPECT_EQ(plugin->HeldDays(), (std::vector<int64_t>{kDay2, kDay3}));
  const DetailedBreakout::Trail& a = *plugin->trails.Find(String("a"));
  ASSERT_EQ(a.count, 2);
  EXPECT_STREQ(a.head->data.second.first.c_str(), "/x/2.html");
  EXPECT_STREQ(a.tail->data.second.first.c_str(), "/x/3.html");
  EXPECT_EQ(a.tail->next, nullptr);

  ASSERT_TRUE(LoadDay(*plugin, day1));
  Record(*plugin, {"b", kMarch1 + 22 * 3600, 60, "/late"});  // 01 Mar 23:00 +0100 again
  EXPECT_EQ(plugin->AllDayTotals()[kDay1], (DetailedBreakout::DayTotals{2, 3}));

  // The same hits recorded in one go, the late one last.
  auto straight = Make();
  for (const HitSpec& h : kHits) Record(*straight, h);
  Record(*straight, {"b", kMarch1 + 22 * 3600, 60, "/late"});
  auto day_page = [](const std::string& bytes) {
    auto p = Make();
    EXPECT_TRUE(LoadDay(*p, bytes));
    return Page(*p);
  };
  EXPECT_EQ(day_page(SavedDay(*plugin, kDay1)), day_page(SavedDay(*straight, kDay1)));
}

// A damaged day adds nothing: every cut of a saved day, and a day of
// another version, is refused and leaves the store as it was.
TEST(DetailedBreakoutDays, ADamagedDayAddsNothing) {
  auto source = Make();
  for (const HitSpec& h : kHits) Record(*source, h);
  const std::string day2 = SavedDay(*source, kDay2);

  auto plugin = Make();
  Record(*plugin, kHits[0]);
  const std::string before = Page(*plugin);
  for (size_t cut = 0; cut < day2.size(); ++cut) {
    EXPECT_FALSE(LoadDay(*plugin, day2.substr(0, cut))) << cut;
    ASSERT_EQ(plugin->HeldDays(), std::vector<int64_t>{kDay1}) << cut;
  }
  EXPECT_FALSE(LoadDay(*plugin, day2 + std::string(5, '\0')));
  std::string other = day2;
  other[5] = 100;  // version 100
  EXPECT_FALSE(LoadDay(*plugin, other));
  EXPECT_EQ(Page(*plugin), before);
  Serialize bad_index(std::string("\x00\x04\x00\x00\x00\x65\x00\x00\x00", 9));
  EXPECT_FALSE(plugin->LoadDaysIndex(bad_index));
}

// IndexDay counts a day's stream into the days' index just as loading it
// and letting it go does: for each day, for a stream of several days (the
// whole state), and for every cut of a day, which counts nothing.
TEST(DetailedBreakoutDays, IndexingADayEqualsLoadingAndLettingItGo) {
  auto source = Make();
  for (const HitSpec& h : kHits) Record(*source, h);
  Record(*source, {"a", kMarch1 + 22 * 3600 + 1800 - 3600, 60, "/x/again"});  // same second, day 1
  Serialize whole;
  source->SaveState(whole);
  std::vector<std::pair<int64_t, std::string>> streams;
  for (int64_t day : source->HeldDays()) streams.emplace_back(day, SavedDay(*source, day));
  const std::string day1 = SavedDay(*source, kDay1);
  for (size_t cut = 0; cut < day1.size(); cut += 3)
    streams.emplace_back(kDay1, day1.substr(0, cut));
  streams.emplace_back(kDay1, day1 + std::string(5, '\0'));
  streams.emplace_back(kDay2, whole.bytes());  // last: it leaves days 1 and 3 held

  auto fast = Make(), slow = Make();
  for (const auto& one : streams) {
    Serialize a(one.second), b(one.second);
    const bool indexed = fast->IndexDay(one.first, a);
    EXPECT_EQ(indexed, slow->Plugin::IndexDay(one.first, b))
        << one.first << " " << one.second.size();
    EXPECT_EQ(fast->HeldDays(), slow->HeldDays());
    Serialize fi, si;
    fast->SaveDaysIndex(fi);
    slow->SaveDaysIndex(si);
    ASSERT_EQ(fi.bytes(), si.bytes()) << one.first << " " << one.second.size();
  }
  EXPECT_EQ(fast->AllVisitors(), 3u);
}

// A day taken out writes what SaveDay wrote, on another thread while the
// store goes on recording (over the trails its hits were taken from), and
// leaves the store as ReleaseDay does.
TEST(DetailedBreakoutDays, ADayTakenOutSavesAsSaveDayAndLeavesTheStoreAsReleaseDay) {
  // Enough visitors for the store to walk them in several runs at once,
  // their days interleaved.
  std::vector<std::string> names;
  for (int i = 0; i < 12000; ++i) names.push_back("v" + std::to_string(i));
  const std::vector<HitSpec> many = [&] {
    std::vector<HitSpec> hits = kHits;
    for (int i = 0; i < 30000; ++i) {
      const int64_t when = kMarch1 + (i % 3) * kDay + 36 * (i / 3);
      hits.push_back(
          {names[(i * 7) % names.size()].c_str(), when, 60, i % 2 ? "/x/1.html" : "/y/"});
    }
    return hits;
  }();
  std::vector<std::pair<int64_t, const std::vector<HitSpec>*>> cases;
  for (const int64_t day : {kDay1, kDay2, kDay3})
    for (const std::vector<HitSpec>* hits : {&kHits, &many}) cases.emplace_back(day, hits);
  for (const auto& c : cases) {
    const int64_t day = c.first;
    const std::vector<HitSpec>* hits = c.second;
    auto released = Make();
    auto taking = Make();
    for (const HitSpec& h : *hits) {
      Record(*released, h);
      Record(*taking, h);
    }
    const std::string saved = SavedDay(*released, day);
    released->ReleaseDay(day);
    std::unique_ptr<Plugin::TakenDay> taken = taking->TakeDay(day);
    ASSERT_NE(taken, nullptr) << day;
    ASSERT_EQ(taking->trails.Count(), released->trails.Count()) << day;
    EXPECT_EQ(taking->HeldDays(), released->HeldDays()) << day;
    EXPECT_EQ(taking->AllDayTotals(), released->AllDayTotals()) << day;
    EXPECT_EQ(taking->AllVisitors(), released->AllVisitors()) << day;
    EXPECT_EQ(Page(*taking), Page(*released)) << day;
    // Each visitor's other hits, in order, as a store that never saw the day.
    auto without = Make();
    for (const HitSpec& h : *hits)
      if (Date(h.seconds, h.offset_minutes).ClockDay() != day) Record(*without, h);
    ASSERT_EQ(taking->trails.Count(), without->trails.Count()) << day;
    for (ChainedHashTableIterator<String, DetailedBreakout::Trail> it(without->trails.table);
         it.Valid(); it.Advance()) {
      const DetailedBreakout::Trail* trail = taking->trails.Find(it.Key());
      ASSERT_NE(trail, nullptr) << it.Key();
      std::ostringstream want, got;
      it.Value().print(want);
      trail->print(got);
      ASSERT_EQ(got.str(), want.str()) << it.Key();
    }

    Serialize stream;
    std::thread save([&] { taken->Save(stream); });
    const std::vector<HitSpec> more = {{"a", kMarch1 + 3 * kDay, 0, "/x/4.html"},
                                       {"b", kMarch1 + 3 * kDay + 5, 0, "/y/"},
                                       {"d", kMarch1 + 3 * kDay + 9, 0, "/x/1.html"},
                                       {"v7", kMarch1 + 3 * kDay + 9, 0, "/y/"}};
    for (const HitSpec& h : more) {
      Record(*taking, h);
      Record(*released, h);
    }
    save.join();
    EXPECT_EQ(stream.bytes(), saved) << day;
    EXPECT_EQ(Page(*taking), Page(*released)) << day;
    taken.reset();
    ASSERT_TRUE(LoadDay(*taking, saved)) << day;
    ASSERT_TRUE(LoadDay(*released, saved)) << day;
    EXPECT_EQ(Page(*taking), Page(*released)) << day;
  }
  EXPECT_EQ(Make()->TakeDay(kDay1), nullptr) << "a day not held";
}

}  // namespace
