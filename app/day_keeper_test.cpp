#include "app/day_keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A report kept by day whose days hold nothing but their number. A taken
// day is slow to save, as a large day is, and counts itself while it is
// alive: what the keeper holds of days let go of.
class SlowDays : public Plugin {
 public:
  SlowDays() : Plugin(String("SlowDays")) {}

  std::atomic<int> taken_alive{0};
  std::set<int64_t> days;

  void LoadState(Serialize&) override {}
  void SaveState(Serialize&) override {}
  void ResetState() override { days.clear(); }
  PluginType GetType() const override { return 0; }
  void ProcessAccess(AccessFormatPlugin&) override {}
  void OutputHTML(std::ostream&, Settings&) override {}
  void GetFullName(Settings&, String& full_name, int) override { full_name = "SlowDays"; }
  bool KeepsDays() const override { return true; }
  std::vector<int64_t> HeldDays() const override {
    return std::vector<int64_t>(days.begin(), days.end());
  }
  void SaveDay(int64_t day, Serialize& stream) override {
    stream.Write(Serialize::kTagString, &day, sizeof day);
  }
  void ReleaseDay(int64_t day) override { days.erase(day); }

  class Taken : public TakenDay {
   public:
    Taken(std::atomic<int>* alive, int64_t day) : alive_(alive), day_(day) { ++*alive_; }
    ~Taken() override { --*alive_; }
    void Save(Serialize& stream) const override {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stream.Write(Serialize::kTagString, &day_, sizeof day_);
    }

   private:
    std::atomic<int>* alive_;
    int64_t day_;
  };
  std::unique_ptr<TakenDay> TakeDay(int64_t day) override {
    if (days.erase(day) == 0) return nullptr;
    return std::make_unique<Taken>(&taken_alive, day);
  }
};

// Days that close one after the other, each before the one before it is
// written out: a day is drawn only once the day before has gone, so that
// no more than one closed day is held at a time.
TEST(DayKeeperTest, ADayIsDrawnOnceTheDayBeforeIsWritten) {
  Instance inst;
  inst.name = "slow";
  auto plugin = std::make_unique<SlowDays>();
  SlowDays* days = plugin.get();
  inst.plugin = std::move(plugin);

  std::vector<int64_t> drawn;
  std::vector<int> held_when_drawn;
  DayKeeper keeper(std::string(), true, [&](Instance&, int64_t day, bool, std::string*) {
    drawn.push_back(day);
    held_when_drawn.push_back(days->taken_alive.load());
    return true;
  });
  std::string error;
  StateFile state;
  ASSERT_TRUE(keeper.Start(
      {&inst}, &state, {0}, [](Instance&, int64_t) { return uint64_t{0}; }, false, &error))
      << error;
  const int64_t first = 20000;
  for (int64_t day = first; day < first + 4; ++day) {
    ASSERT_TRUE(keeper.SawDay(day, &error)) << error;
    days->days.insert(day);
    // A line of the next day, past the grace time: this day closes.
    ASSERT_TRUE(keeper.SawTime((day + 1) * 86400 + DayKeeper::kCloseAfter, &error)) << error;
  }
  EXPECT_EQ(drawn, (std::vector<int64_t>{first, first + 1, first + 2, first + 3}));
  EXPECT_EQ(held_when_drawn, (std::vector<int>{0, 0, 0, 0}));
  keeper.Done();
  EXPECT_EQ(days->taken_alive.load(), 0);
}

}  // namespace
