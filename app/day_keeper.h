// DayKeeper: the instances kept by day (Plugin::KeepsDays) through a run.
// It reopens a saved day when the run's first record of that day comes
// (or, to print a whole fragment, every saved day at the start), writes
// the days the log has left behind and lets them go, and at the end
// writes every day that changed as a new segment beside the state file.
// The state's sections then name the new segments; nothing of the saved
// state changes on disk until the state file is replaced.
#ifndef BREAKOUT_APP_DAY_KEEPER_H_
#define BREAKOUT_APP_DAY_KEEPER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/day_segments.h"
#include "app/instances.h"
#include "app/state_file.h"

class DayKeeper {
 public:
  // Writes the pages of one held day of an instance; false with *error
  // set. `again` when this run wrote that day's pages before (the day came
  // again): those are to go first.
  typedef std::function<bool(Instance& inst, int64_t day, bool again, std::string* error)> DayPages;

  // `segment_dir` is the state's segment folder, or empty without a state
  // (days that are let go of then go to a private folder of this run).
  // With `close_days`, a day the log has moved past (a record written
  // kCloseAfter seconds after its end or later) is written (pages and
  // segment) and let go of. `pages` may be null: no report.
  // Writes the pages of one day of an instance by calling draw(sink, stem,
  // title) with where they go (as DayPages, `again` saying the same);
  // false with *error set. Null: draw(nullptr, ...), no pages.
  typedef std::function<void(PageSink* sink, const std::string& stem, const std::string& title)>
      DrawOn;
  typedef std::function<bool(Instance& inst, int64_t day, bool again, const DrawOn& draw,
                             std::string* error)>
      GrowPages;

  // With `grow_pages`, a saved day that gets new lines is not loaded: its
  // new hits are recorded alone and the plug-in grows the day from its
  // segment (Plugin::GrowDay) where it would be drawn and saved, when it
  // can (Plugin::CanGrowDay; otherwise the day is loaded).
  DayKeeper(std::string segment_dir, bool close_days, DayPages pages,
            GrowPages grow_pages = nullptr);
  ~DayKeeper();

  // Which file a day's first page is (DaySegment::pages), 0 for none.
  typedef std::function<uint64_t(Instance& inst, int64_t day)> PagesStamp;

  // Takes the instances kept by day, their sections of `state` (made when
  // missing) and what the state says of them: a section saved whole (an
  // older state) makes every day it holds changed. With `load_all`, every
  // saved day is loaded now. `pages_keys` (per instance, as `instances`)
  // say what the pages would be drawn with now; a day whose pages were
  // drawn otherwise, or whose first page in the report now is not the one
  // saved with it (`report_stamp`), has its pages written again. False
  // with one line in *error.
  bool Start(const std::vector<Instance*>& instances, StateFile* state,
             const std::vector<uint64_t>& pages_keys, const PagesStamp& report_stamp, bool load_all,
             std::string* error);

  // Lines a little out of order (a slow response logged after later ones)
  // do not make a day come again: it is let go of this long after it ends.
  static constexpr int64_t kCloseAfter = 3600;

  bool empty() const { return kept_.empty(); }

  // The next record is of `day`, which differs from the last one's.
  // False with one line in *error.
  bool SawDay(int64_t day, std::string* error);
  // The next record's clock time (seconds since 1970 shifted by its UTC
  // offset) is `local`: every day that ended kCloseAfter seconds before or
  // earlier is written and let go of. False with one line in *error.
  bool SawTime(int64_t local, std::string* error);
  // The clock time from which SawTime has a day to let go of.
  int64_t NextClose() const;
  // Between records: a closed day whose segment has been written is let go
  // of now rather than at the next close, so that two closed days are not
  // held at once. Cheap when there is nothing to do. False with *error set
  // when the segment could not be written.
  bool Poll(std::string* error) {
    return !pending_ || !pending_->done.load(std::memory_order_acquire) || Settle(error);
  }

  // Writes the pages of the days to be drawn again that are not held (read
  // back one at a time and let go of); those of the held days are the
  // report's to write, with the pages above the days, once `forget` has
  // removed those this run wrote before of any of them.
  bool Finish(const std::function<void(Instance&, int64_t)>& forget, std::string* error);

  // Writes the segments of the held days that changed and makes the
  // sections of `state` (as given to Start) name every day's segment and,
  // by `new_stamp`, its first page in the new report (null: no report, the
  // changed days have none); the state file is to be saved next.
  bool SaveDays(const PagesStamp& new_stamp, std::string* error);

  // The state naming the new segments was saved: they are kept, and the
  // segments nothing names any more are removed.
  void Saved(const StateFile& state);

  // The run is over: the segments written for nothing (without a state,
  // all of them) are removed now, as the program may end without
  // destroying this. With `exiting`, the process ends right after without
  // destroying anything: a day still held for its segment is not freed.
  void Done(bool exiting = false);

  // Whether this run wrote the pages of any day.
  bool DrewPages() const;

  // The days of `inst` whose pages a report keeps from the last one:
  // saved, not changed, their pages drawn the same way.
  std::vector<int64_t> KeptPages(const Instance& inst) const;

 private:
  struct Kept {
    Instance* inst = nullptr;
    uint64_t pages_key = 0;
    std::map<int64_t, DaySegment> saved;  // day -> its segment now
    std::set<int64_t> held;               // loaded or recorded in this run
    std::set<int64_t> changed;            // with hits new in this run, not yet saved
    std::set<int64_t> redraw;             // pages to be written again
    std::set<int64_t> drawn;              // pages written by this run
    std::set<int64_t> grown;              // held with only their new hits (GrowDay)
  };
  // A closed day whose segment is being written on a thread of its own
  // while the log goes on being read.
  struct Pending {
    Kept* k = nullptr;
    int64_t day = 0;
    std::unique_ptr<Plugin::TakenDay> taken;
    std::thread thread;
    std::atomic<bool> stop{false};  // nothing needs the segment any more
    std::atomic<bool> done{false};  // the thread has written it (or failed)
    DaySegment segment;
    bool ok = false;
    std::string error;
  };
  // Waits for the pending segment, if any, and records it; false with
  // *error set when it could not be written.
  bool Settle(std::string* error);
  // With `grow`, a saved day the plug-in can grow is not loaded.
  bool Open(Kept& k, int64_t day, std::string* error, bool grow = false);
  // Grows a day of k.grown (pages and segment) and lets it go.
  bool Grow(Kept& k, int64_t day, std::string* error);
  // The folder a saved segment is in.
  const std::string& DirOf(const DaySegment& segment) const;
  // Writes the day's pages and, when it changed, its segment; then lets
  // it go.
  bool Close(Kept& k, int64_t day, std::string* error);
  bool SaveDay(Kept& k, int64_t day, std::string* error);
  bool Draw(Kept& k, int64_t day, std::string* error);

  StateFile* state_ = nullptr;
  std::string segment_dir_;
  std::set<std::string> fresh_;  // segments this run wrote
  bool close_days_;
  DayPages pages_;
  GrowPages grow_pages_;
  std::unique_ptr<SegmentWriter> writer_;
  std::vector<Kept> kept_;
  std::set<int64_t> open_;  // days opened in this run, over every instance
  std::unique_ptr<Pending> pending_;
  bool exiting_ = false;  // Done(true): the process's end frees what is held
};

#endif  // BREAKOUT_APP_DAY_KEEPER_H_
