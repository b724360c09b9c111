// Day segments: the files beside a state file, in its folder NAME.d, that
// hold the days of the instances kept by day (layout: doc/state-file.md).
// A segment is written once, flushed to disk before any state names it,
// and never changed; the state file names the segments it is made of, so
// replacing the state file replaces the set of days at once.
#ifndef BREAKOUT_APP_DAY_SEGMENTS_H_
#define BREAKOUT_APP_DAY_SEGMENTS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state_file.h"
#include "host/plugin.h"
#include "host/serialize.h"

// The segment folder of the state file at `path`: beside the file it
// names (the target of a symbolic link), with ".d" after its name.
std::string SegmentDir(const std::string& state_path);

// The segments one run writes into one folder. Those not kept (the run
// failed, or a day was written again) are removed when it ends.
class SegmentWriter {
 public:
  // A writer into `dir`, made when the first segment is written. With
  // `scratch`, dir is a private folder that goes with the writer.
  SegmentWriter(std::string dir, bool scratch);
  ~SegmentWriter();
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  const std::string& dir() const { return dir_; }

  // Writes `bytes` as a new segment of `day` (flushed to disk unless it is
  // a scratch one), into *out.
  // False with one line naming the file on failure.
  bool Write(int64_t day, std::string_view bytes, DaySegment* out, std::string* error);
  // The same for the stream fill(stream) writes, which goes to the file as
  // it is made rather than being held whole. Once *stop (when given) is
  // true the stream fails and the segment is not written.
  bool WriteStream(int64_t day, const std::function<void(Serialize&)>& fill, DaySegment* out,
                   std::string* error, const std::atomic<bool>* stop = nullptr);
  // Flushes the folder, so that the new segments' names are on disk.
  bool Sync(std::string* error);
  // A segment written by this writer that nothing will name: removed now.
  void Drop(const std::string& file);
  // Every segment written so far is named by a saved state: kept, and the
  // folder with them.
  void KeepAll();

 private:
  std::string dir_;
  bool scratch_;
  // A new file for a segment of `day` (its name in *name), or -1 with
  // *error set.
  int Create(std::string* name, std::string* error);
  // Flushes and closes a segment's file; false with *error set.
  bool Close(int fd, const std::string& name, bool wrote, int write_error, std::string* error);

  bool made_ = false;     // the folder is there
  bool created_ = false;  // by this writer
  uint64_t next_ = 0;
  std::vector<std::string> written_;  // not yet kept
};

// Reads a segment of the folder `dir` into *bytes, checking its length and
// CRC-32 against the state's; false with one line naming the file.
bool ReadSegment(const std::string& dir, const DaySegment& segment, std::string* bytes,
                 std::string* error);

// A segment read in place (mapped, not copied), its length and CRC-32
// checked against the state's first: the pages read are let go of as the
// reader says it is done with them, so that reading a day costs memory in
// proportion to what is read at a time, not to the day.
class MappedSegment : public Plugin::SavedDay {
 public:
  MappedSegment() = default;
  ~MappedSegment() override;
  MappedSegment(const MappedSegment&) = delete;
  MappedSegment& operator=(const MappedSegment&) = delete;

  // False with one line naming the file, as ReadSegment.
  bool Open(const std::string& dir, const DaySegment& segment, std::string* error);
  std::string_view bytes() const override { return {data_, size_}; }
  void Done(size_t offset) override;

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t done_ = 0;  // pages from the last offset told before it let go of
};

// Removes the segments of `dir` that no section of `state` names, except
// those a process that still runs is writing. Best effort.
void RemoveUnusedSegments(const std::string& dir, const StateFile& state);

#endif  // BREAKOUT_APP_DAY_SEGMENTS_H_
