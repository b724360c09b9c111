// The state file: the saved state of every report instance between runs,
// and how far each instance has read each log (layout: doc/state-file.md).
//
// Reading trusts nothing: a truncated, corrupt or foreign file is refused
// with one line naming the file, and no input can make the reader loop long
// or allocate much beyond the file's size. A file that is accepted encodes
// back to the same bytes. Saving replaces the file atomically: a save that
// fails leaves the previous file byte for byte and removes its temporary
// file; a process killed while saving leaves the previous file whole.
#ifndef BREAKOUT_APP_STATE_FILE_H_
#define BREAKOUT_APP_STATE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/status.h"

// How many bytes of a log's start (uncompressed) identify the log.
constexpr size_t kLogHeadBytes = 4096;

// How far one log was read for one instance. The head is the log's first
// head_length bytes (all of it when it was shorter than kLogHeadBytes) and
// their String::HashBytes; offset and lines count the uncompressed bytes and
// the lines read so far. A mark of a piece of a log (breakout --range)
// has begin > 0: the bytes [begin, offset) were read, `lines` lines.
struct LogMark {
  uint32_t head_length = 0;
  uint64_t head_hash = 0;
  uint64_t offset = 0;
  uint64_t lines = 0;
  uint64_t begin = 0;

  bool operator==(const LogMark& o) const {
    return head_length == o.head_length && head_hash == o.head_hash && offset == o.offset &&
           lines == o.lines && begin == o.begin;
  }
};

// One day of an instance kept by day: the hits of that day, saved in a
// file of their own (a segment) in the state's segment folder. A segment
// is never changed once written; a day that changes gets a new one.
struct DaySegment {
  int64_t day = 0;      // Date::ClockDay
  std::string file;     // its name in the segment folder (see IsSegmentName)
  uint64_t length = 0;  // its bytes
  uint32_t crc = 0;     // their CRC-32
  // Which file the day's first page in the report is (a hash of its inode,
  // modification time and size), to tell that the report is the one
  // written with this state; 0: no page.
  uint64_t pages = 0;

  bool operator==(const DaySegment& o) const {
    return day == o.day && file == o.file && length == o.length && crc == o.crc && pages == o.pages;
  }
};

// The saved state of one report instance.
struct StateSection {
  std::string instance;        // instance name, unique within a file
  std::string plugin;          // name of the plug-in it is an instance of
  int32_t plugin_version = 0;  // the plug-in's version when it was saved
  // The bytes of the instance's Serialize stream: its whole state, or, for
  // an instance kept by day, its days' index (the days themselves are in
  // `days`).
  std::string data;
  std::vector<LogMark> logs;  // one mark per log the instance has read
  bool by_day = false;        // data is a days' index
  // What the report pages of the instance's days were drawn with (see
  // run.cpp), so that the pages of an unchanged day can be kept; 0: none.
  uint64_t pages_key = 0;
  std::vector<DaySegment> days;  // ascending by day, each day once
  // Where `data` starts in the file it was read from (LoadStateFile), so
  // that it can be read again (ReadSectionData); 0 when not read from one.
  uint64_t data_at = 0;

  bool operator==(const StateSection& o) const {
    return instance == o.instance && plugin == o.plugin && plugin_version == o.plugin_version &&
           data == o.data && logs == o.logs && by_day == o.by_day && pages_key == o.pages_key &&
           days == o.days;
  }
};

// A name a segment may have: 1 to 128 bytes of letters, digits, '-', '_'
// and '.', not starting with '.'. No other name is read or written.
bool IsSegmentName(std::string_view name);

// What every run that went into the state has read, for the index page.
// Times are seconds since 1970 UTC with the UTC offset in minutes they were
// written with; they mean something only when records > 0.
struct RunTotals {
  uint64_t lines = 0;
  uint64_t records = 0;
  uint64_t skipped = 0;
  int64_t first_seconds = 0;
  int32_t first_offset = 0;
  int64_t last_seconds = 0;
  int32_t last_offset = 0;

  bool operator==(const RunTotals& o) const {
    return lines == o.lines && records == o.records && skipped == o.skipped &&
           first_seconds == o.first_seconds && first_offset == o.first_offset &&
           last_seconds == o.last_seconds && last_offset == o.last_offset;
  }
};

struct StateFile {
  RunTotals totals;
  std::vector<StateSection> sections;  // in the order they are written

  bool operator==(const StateFile& o) const { return totals == o.totals && sections == o.sections; }
};

// The bytes of a state file holding `state`. `state` must be valid (see
// CheckStateFile); the bytes of an invalid state are refused when read.
std::string EncodeStateFile(const StateFile& state);

// Decodes the bytes of a state file. On failure returns false, leaves *out
// unchanged and sets *error to one line without the file name, such as
// "not a breakout state file" or "corrupt (checksum mismatch)".
bool ParseStateFile(std::string_view bytes, StateFile* out, std::string* error);

// True when `state` can be written: instance names are unique, every
// mark's head_length is at most kLogHeadBytes and its begin at most its
// offset, and every section's days ascend and have segment names.
// Otherwise sets *error.
bool CheckStateFile(const StateFile& state, std::string* error);

// Reads the state file at `path` front to back, each section's data
// straight into *out (the file is never held whole), and checks it as
// ParseStateFile does, with the same messages. A missing file is an empty
// state: *out = {}, *existed = false, true; so is a file of zero bytes
// (with *existed = true). Otherwise *existed = true, and a file that
// cannot be read (an input/output failure) or is not a whole, sound state
// file (corrupt) leaves *out unchanged and gives one line naming the file,
// e.g. "state.bin: corrupt (truncated)".
Status LoadStateFile(const std::string& path, StateFile* out, bool* existed);

// Reads again the `length` bytes of a section's data from the state file
// `path` it was loaded from (at section.data_at) into *out; an error when
// they are not the bytes whose CRC-32 is `crc` (the file changed).
Status ReadSectionData(const std::string& path, const StateSection& section, uint64_t length,
                       uint32_t crc, std::string* out);
// The same, with only the message.
inline bool LoadStateFile(const std::string& path, StateFile* out, bool* existed,
                          std::string* error) {
  return Succeeded(LoadStateFile(path, out, existed), error);
}

// Test seam for SaveStateFile: makes it fail as a full or failing disk
// would. The defaults fail nothing.
struct SaveHooks {
  // Writing the temporary file fails with ENOSPC once this many bytes of
  // it are written.
  uint64_t fail_after_bytes = UINT64_MAX;
  // Flushing the temporary file to disk fails with EIO.
  bool fail_sync = false;
};

// Writes `state` to `path` atomically: a temporary file beside it
// (".NAME.tmp.PID"), flushed to disk, renamed over `path`, then the
// directory flushed. The file keeps the permission bits of the file it
// replaces. On failure returns false with one line in *error naming `path`
// and the reason; the old file is untouched and the temporary file removed.
// Sections of instances that are not run are kept by passing them back in.
bool SaveStateFile(const std::string& path, const StateFile& state, std::string* error,
                   const SaveHooks* hooks = nullptr);
// The same as a status: a state that cannot be saved is an input/output
// failure.
inline Status SaveStateFile(const std::string& path, const StateFile& state,
                            const SaveHooks* hooks = nullptr) {
  std::string error;
  return SaveStateFile(path, state, &error, hooks) ? Status::Ok() : Status::Io(error);
}

// Whether SaveStateFile could replace `path` now: its directory exists and
// a file can be made in it, and `path` is missing or a regular file that
// this process may replace. False with one line naming `path` otherwise.
// Only a first check, before the work; the save itself still reports.
bool StateFileWritable(const std::string& path, std::string* error);

// The section of `instance`, or null.
StateSection* FindSection(StateFile& state, std::string_view instance);
const StateSection* FindSection(const StateFile& state, std::string_view instance);

// A mark for a log whose first bytes are `log_start` (only the first
// kLogHeadBytes of it are used), with offset and lines 0.
LogMark HeadMark(std::string_view log_start);

// The mark of the log whose first bytes are `current_head` (the first
// kLogHeadBytes of the log, or all of it when it is shorter), or null when
// none matches: the log is new or was replaced. A mark matches when the
// log is at least head_length bytes long and its first head_length bytes
// hash to head_hash, so a mark made while the log was short still matches
// after it grew. When several match, the one with the longest head wins,
// then the first.
const LogMark* MatchLog(const std::vector<LogMark>& marks, std::string_view current_head);
// True when `mark` matches the log whose first bytes are `current_head`,
// as MatchLog takes it.
bool MarkMatches(const LogMark& mark, std::string_view current_head);
LogMark* MatchLog(std::vector<LogMark>& marks, std::string_view current_head);

#endif  // BREAKOUT_APP_STATE_FILE_H_
