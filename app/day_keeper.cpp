#include "app/day_keeper.h"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "host/serialize.h"

namespace {

// A private folder for the days a run without a state lets go of.
std::string ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  return dir + "/breakout-days-" + std::to_string(getpid()) + "-" + std::to_string(stamp);
}

bool Holds(const Plugin& plugin, int64_t day) {
  const std::vector<int64_t> days = plugin.HeldDays();
  return std::binary_search(days.begin(), days.end(), day);
}

}  // namespace

DayKeeper::DayKeeper(std::string segment_dir, bool close_days, DayPages pages,
                     GrowPages grow_pages)
    : segment_dir_(std::move(segment_dir)),
      close_days_(close_days),
      pages_(std::move(pages)),
      grow_pages_(std::move(grow_pages)) {
  const bool scratch = segment_dir_.empty();
  writer_ = std::make_unique<SegmentWriter>(scratch ? ScratchDir() : segment_dir_, scratch);
}

DayKeeper::~DayKeeper() { Done(); }

void DayKeeper::Done(bool exiting) {
  // A segment still being written is one no state will name.
  if (pending_) pending_->stop = true;
  exiting_ = exiting;
  std::string error;
  Settle(&error);
  writer_.reset();
}

bool DayKeeper::Settle(std::string* error) {
  if (!pending_) return true;
  std::unique_ptr<Pending> p = std::move(pending_);
  p->thread.join();
  if (exiting_) {
    (void)p->taken.release();  // freeing it would only delay the end
  } else {
    p->taken.reset();
#if defined(__GLIBC__)
    // The day's texts were freed among the next day's: the pages they held
    // go back to the system, so that memory follows the days held.
    malloc_trim(0);
#endif
  }
  if (!p->ok) {
    *error = p->error;
    return false;
  }
  Kept& k = *p->k;
  const auto old = k.saved.find(p->day);
  if (old != k.saved.end() && fresh_.erase(old->second.file)) writer_->Drop(old->second.file);
  fresh_.insert(p->segment.file);
  k.saved[p->day] = p->segment;
  return true;
}

bool DayKeeper::Start(const std::vector<Instance*>& instances, StateFile* state,
                      const std::vector<uint64_t>& pages_keys, const PagesStamp& report_stamp,
                      bool load_all, std::string* error) {
  state_ = state;
  for (size_t i = 0; i < instances.size(); ++i) {
    Instance* inst = instances[i];
    if (!inst->plugin->KeepsDays()) continue;
    Kept k;
    k.inst = inst;
    k.pages_key = pages_keys[i];
    const StateSection* section = state ? FindSection(*state, inst->name) : nullptr;
    if (section != nullptr && section->by_day) {
      for (const DaySegment& d : section->days) {
        k.saved[d.day] = d;
        if (section->pages_key != k.pages_key || d.pages == 0 ||
            report_stamp(*inst, d.day) != d.pages)
          k.redraw.insert(d.day);
      }
    }
    // What a whole state held is new to the days: all of it is saved anew.
    for (int64_t day : inst->plugin->HeldDays()) {
      k.held.insert(day);
      k.changed.insert(day);
      open_.insert(day);
    }
    kept_.push_back(std::move(k));
  }
  if (load_all) {
    for (Kept& k : kept_)
      for (const auto& d : k.saved)
        if (!Open(k, d.first, error)) return false;
  }
  return true;
}

const std::string& DayKeeper::DirOf(const DaySegment& segment) const {
  return fresh_.count(segment.file) ? writer_->dir() : segment_dir_;
}

bool DayKeeper::Open(Kept& k, int64_t day, std::string* error, bool grow) {
  if (k.held.count(day)) return true;
  if (pending_ && pending_->k == &k && pending_->day == day && !Settle(error)) return false;
  k.held.insert(day);
  const auto saved = k.saved.find(day);
  if (saved == k.saved.end()) return true;
  const std::string& dir = DirOf(saved->second);
  if (grow && grow_pages_) {
    MappedSegment mapped;
    if (!mapped.Open(dir, saved->second, error)) return false;
    if (k.inst->plugin->CanGrowDay(day, mapped)) {
      k.grown.insert(day);
      return true;
    }
  }
  std::string bytes;
  if (!ReadSegment(dir, saved->second, &bytes, error)) return false;
  Serialize stream(std::move(bytes));
  if (!k.inst->plugin->LoadDay(stream)) {
    *error = dir + "/" + saved->second.file + ": corrupt (the day of report " + k.inst->name +
             " cannot be read)";
    return false;
  }
  return true;
}

bool DayKeeper::SawDay(int64_t day, std::string* error) {
  if (open_.insert(day).second) {
    for (Kept& k : kept_)
      if (!Open(k, day, error, true)) return false;
  }
  for (Kept& k : kept_) k.changed.insert(day);
  return true;
}

int64_t DayKeeper::NextClose() const {
  if (!close_days_ || open_.empty()) return INT64_MAX;
  return (*open_.begin() + 1) * 86400 + kCloseAfter;
}

bool DayKeeper::SawTime(int64_t local, std::string* error) {
  // Days the log has moved past: their lines have ended.
  while (local >= NextClose()) {
    const int64_t done = *open_.begin();
    for (Kept& k : kept_)
      if (k.held.count(done) && !Close(k, done, error)) return false;
    open_.erase(open_.begin());
  }
  return true;
}

bool DayKeeper::Draw(Kept& k, int64_t day, std::string* error) {
  if (!pages_) return true;
  if (!pages_(*k.inst, day, k.drawn.count(day) != 0, error)) return false;
  k.drawn.insert(day);
  k.redraw.erase(day);
  return true;
}

bool DayKeeper::SaveDay(Kept& k, int64_t day, std::string* error) {
  if (!Settle(error)) return false;
  // Written as it is made: a day is not held twice.
  DaySegment segment;
  Plugin& plugin = *k.inst->plugin;
  if (!writer_->WriteStream(
          day, [&](Serialize& stream) { plugin.SaveDay(day, stream); }, &segment, error))
    return false;
  const auto old = k.saved.find(day);
  if (old != k.saved.end() && fresh_.erase(old->second.file)) writer_->Drop(old->second.file);
  fresh_.insert(segment.file);
  k.saved[day] = segment;
  k.changed.erase(day);
  return true;
}

bool DayKeeper::Grow(Kept& k, int64_t day, std::string* error) {
  k.grown.erase(day);
  Plugin& plugin = *k.inst->plugin;
  if (!Holds(plugin, day)) {
    // No new hit of this instance: the day stays as saved.
    k.held.erase(day);
    k.changed.erase(day);
    return true;
  }
  // One segment is written at a time.
  if (!Settle(error)) return false;
#if defined(__GLIBC__)
  // What the reading of the log freed goes back to the system before the
  // day is drawn.
  malloc_trim(0);
#endif
  const DaySegment& old = k.saved.at(day);
  const std::string dir = DirOf(old);
  MappedSegment saved;
  if (!saved.Open(dir, old, error)) return false;
  bool grew = false;
  bool drew = true;
  DaySegment segment;
  const bool again = k.drawn.count(day) != 0;
  const bool wrote = writer_->WriteStream(
      day,
      [&](Serialize& out) {
        auto draw = [&](PageSink* sink, const std::string& stem, const std::string& title) {
          grew = plugin.GrowDay(day, saved, out, sink, stem, title, k.inst->settings);
        };
        if (grow_pages_) {
          drew = grow_pages_(*k.inst, day, again, draw, error);
        } else {
          draw(nullptr, std::string(), std::string());
        }
        if (!grew) out.Fail();
      },
      &segment, error);
  if (!drew) return false;
  if (!grew) {
    *error = dir + "/" + old.file + ": corrupt (the day of report " + k.inst->name +
             " cannot be read)";
    return false;
  }
  if (!wrote) return false;
  if (fresh_.erase(old.file)) writer_->Drop(old.file);
  fresh_.insert(segment.file);
  k.saved[day] = segment;
  k.changed.erase(day);
  k.held.erase(day);
  k.drawn.insert(day);
  k.redraw.erase(day);
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  return true;
}

bool DayKeeper::Close(Kept& k, int64_t day, std::string* error) {
  if (k.grown.count(day)) return Grow(k, day, error);
  Plugin& plugin = *k.inst->plugin;
  const bool has_hits = Holds(plugin, day);
  const bool changed = k.changed.count(day) != 0;
  // The day before may still be being written: it goes first, or a day
  // drawn now would be held beside it, and a log of short days would hold
  // two days at once.
  if (has_hits && !Settle(error)) return false;
  if (has_hits && (changed || k.redraw.count(day)) && !Draw(k, day, error)) return false;
  // Saved with or without a state: it is read back if it comes again.
  if (changed && has_hits) {
    // One segment is written at a time; the writer is this thread's while
    // none is.
    if (!Settle(error)) return false;
    std::unique_ptr<Plugin::TakenDay> taken = plugin.TakeDay(day);
    if (taken) {
      k.changed.erase(day);
      k.held.erase(day);
      pending_ = std::make_unique<Pending>();
      Pending* p = pending_.get();
      p->k = &k;
      p->day = day;
      p->taken = std::move(taken);
      p->thread = std::thread([this, p] {
        const Plugin::TakenDay& hits = *p->taken;
        p->ok = writer_->WriteStream(
            p->day, [&hits](Serialize& stream) { hits.Save(stream); }, &p->segment, &p->error,
            &p->stop);
        p->done.store(true, std::memory_order_release);
      });
      return true;
    }
    if (!SaveDay(k, day, error)) return false;
  }
  k.changed.erase(day);
  plugin.ReleaseDay(day);
  k.held.erase(day);
#if defined(__GLIBC__)
  // The day's texts were freed among the next day's: the pages they held
  // go back to the system, so that memory follows the days held.
  malloc_trim(0);
#endif
  return true;
}

bool DayKeeper::Finish(const std::function<void(Instance&, int64_t)>& forget, std::string* error) {
  for (Kept& k : kept_) {
    const std::set<int64_t> grown = k.grown;
    for (int64_t day : grown)
      if (!Grow(k, day, error)) return false;
  }
  if (!pages_) return true;
  for (Kept& k : kept_) {
    // The held days are drawn with the pages above them (OutputPages).
    for (int64_t day : k.held) {
      if (!k.drawn.insert(day).second) forget(*k.inst, day);
      k.redraw.erase(day);
    }
    const std::set<int64_t> redraw = k.redraw;
    for (int64_t day : redraw) {
      if (!Open(k, day, error) || !Draw(k, day, error)) return false;
      k.inst->plugin->ReleaseDay(day);
      k.held.erase(day);
    }
  }
  return true;
}

bool DayKeeper::SaveDays(const PagesStamp& new_stamp, std::string* error) {
  if (!Settle(error)) return false;
  if (segment_dir_.empty() || state_ == nullptr) return true;
  for (Kept& k : kept_) {
    const std::set<int64_t> changed = k.changed;
    for (int64_t day : changed) {
      if (k.held.count(day) && Holds(*k.inst->plugin, day)) {
        if (!SaveDay(k, day, error)) return false;
      }
    }
    StateSection* section = FindSection(*state_, k.inst->name);
    if (section == nullptr) {
      state_->sections.emplace_back();
      section = &state_->sections.back();
      section->instance = k.inst->name;
    }
    section->by_day = true;
    section->days.clear();
    for (auto& d : k.saved) {
      if (new_stamp) {
        d.second.pages = new_stamp(*k.inst, d.first);
      } else if (fresh_.count(d.second.file)) {
        d.second.pages = 0;  // changed, and no page drawn for it
      }
      section->days.push_back(d.second);
    }
    if (pages_) section->pages_key = k.pages_key;
  }
  return writer_->Sync(error);
}

void DayKeeper::Saved(const StateFile& state) {
  writer_->KeepAll();
  fresh_.clear();
  if (!segment_dir_.empty()) RemoveUnusedSegments(segment_dir_, state);
}

bool DayKeeper::DrewPages() const {
  for (const Kept& k : kept_)
    if (!k.drawn.empty()) return true;
  return false;
}

std::vector<int64_t> DayKeeper::KeptPages(const Instance& inst) const {
  std::vector<int64_t> days;
  for (const Kept& k : kept_) {
    if (k.inst != &inst) continue;
    for (const auto& d : k.saved)
      if (!k.drawn.count(d.first) && !k.redraw.count(d.first)) days.push_back(d.first);
  }
  return days;
}
