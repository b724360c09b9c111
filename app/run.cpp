#include "app/run.h"

#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/access_record.h"
#include "app/config.h"
#include "app/day_keeper.h"
#include "app/day_segments.h"
#include "app/file_util.h"
#include "app/format_hint.h"
#include "app/instances.h"
#include "app/log_format.h"
#include "app/log_reader.h"
#include "app/module_loader.h"
#include "app/page_cache_release.h"
#include "app/parse_pipeline.h"
#include "app/progress.h"
#include "app/record_fields.h"
#include "app/report_writer.h"
#include "app/run_lock.h"
#include "app/setting_check.h"
#include "app/state_file.h"
#include "app/state_merge.h"
#include "app/version.h"
#include "host/plugin_desc.h"
#include "host/serialize.h"

#if defined(BREAKOUT_PGO_GENERATE)
extern "C" void __gcov_dump(void);  // from the counting runtime
#endif

namespace {

typedef std::vector<std::unique_ptr<Instance>> InstanceList;

void Error(const std::string& message) { std::fprintf(stderr, "breakout: %s\n", message.c_str()); }

// The exit status of a run that ended with `status`, after its message.
int Exit(const Status& status) {
  if (!status.message().empty()) Error(status.message());
  return ExitStatusOf(status);
}

// What this run read, for the summary and the saved totals.
struct Counts {
  uint64_t lines = 0;         // lines read (not those skipped as read before)
  uint64_t records = 0;       // lines handed on as records
  uint64_t skipped = 0;       // malformed or over-long lines
  uint64_t already_read = 0;  // lines no instance needed again
  uint64_t held = 0;          // unfinished last lines left for the next run
  std::string first_skipped;  // FILE:LINE of the first skipped line
  bool has_times = false;
  Date first_time, last_time;

  void Skip(const std::string& log, uint64_t line) {
    if (skipped++ == 0) first_skipped = log + ":" + std::to_string(line);
  }
  void SawTime(const Date& date) {
    if (!has_times || date.seconds() < first_time.seconds()) first_time = date;
    if (!has_times || date.seconds() >= last_time.seconds()) last_time = date;
    has_times = true;
  }
};

// One log, with where each instance has to start reading it.
struct OpenLog {
  std::string path;
  std::unique_ptr<LogReader> reader;
  std::vector<uint64_t> start;  // per instance: first uncompressed offset it has not seen
  uint64_t bytes_read = 0;      // of the file, as far as its lines were handed on
};

// The state of each instance as loaded, or a fresh one, and the marks.
struct LoadedState {
  bool enabled = false;
  StateFile file;
  std::map<std::string, size_t> loaded_bytes;  // instance name -> bytes of its loaded state
  // The days' indexes read again once the days are done (LoadDaysIndexes).
  struct LaterIndex {
    Instance* inst;
    size_t section;  // in file.sections
    uint64_t length;
    uint32_t crc;
  };
  std::vector<LaterIndex> later;
};

// While it lives, what is written to std::cout goes to standard error: a
// plug-in that writes a message there while its state is loaded must not
// mix it into a fragment on standard output.
class CoutToStderr {
 public:
  explicit CoutToStderr(bool active)
      : saved_(active ? std::cout.rdbuf(std::cerr.rdbuf()) : nullptr) {}
  ~CoutToStderr() {
    if (saved_ == nullptr) return;
    std::cout.flush();
    std::cout.rdbuf(saved_);
  }
  CoutToStderr(const CoutToStderr&) = delete;
  CoutToStderr& operator=(const CoutToStderr&) = delete;

 private:
  std::streambuf* saved_;
};

Status LoadState(const Options& options, const InstanceList& instances, LoadedState* state) {
  if (options.state_file.empty()) return Status::Ok();
  state->enabled = true;
  const CoutToStderr messages_aside(!options.print_name.empty());
  bool existed = false;
  Status loaded = LoadStateFile(options.state_file, &state->file, &existed);
  if (!loaded.ok()) return loaded;
  for (const std::unique_ptr<Instance>& inst : instances) {
    StateSection* section = FindSection(state->file, inst->name);
    if (section == nullptr) continue;
    const std::string plugin = inst->desc->Name().c_str();
    if (section->plugin != plugin) {
      return Status::Corrupt(options.state_file + ": report " + inst->name +
                             " was saved by plug-in " + section->plugin + ", not " + plugin +
                             "; rename the report or remove its state");
    }
    // The bytes go to the stream, not a copy: the instance's state is saved
    // anew at the end of a run that gets that far.
    state->loaded_bytes[inst->name] = section->data.size();
    if (section->by_day && inst->plugin->KeepsDays() && section->data_at != 0) {
      // Only the index of the days, which holds every visitor of all
      // history: it is read again once the days the run reads are done,
      // rather than held while they are.
      state->later.push_back(LoadedState::LaterIndex{
          inst.get(), static_cast<size_t>(section - state->file.sections.data()),
          section->data.size(), file_util::Crc32(section->data)});
      std::string().swap(section->data);
      continue;
    }
    Serialize stream(std::move(section->data));
    section->data.clear();
    if (section->by_day) {
      // Only the index of the days: a day itself is read when it is needed.
      if (!inst->plugin->KeepsDays() || !inst->plugin->LoadDaysIndex(stream)) {
        return Status::Corrupt(options.state_file + ": corrupt (the days of report " + inst->name +
                               " cannot be read)");
      }
      continue;
    }
    inst->plugin->LoadState(stream);
    if (stream.Failed()) {
      return Status::Corrupt(options.state_file + ": corrupt (the state of report " + inst->name +
                             " cannot be read)");
    }
  }
  return Status::Ok();
}

// The logs in the order named, each file once: one named twice (by the
// same name, another path to it or another link) would be counted twice.
// One warning for each such file. A name that cannot be looked at stays,
// for opening it to report.
std::vector<std::string> DistinctLogs(const std::vector<std::string>& named) {
  struct File {
    dev_t dev;
    ino_t ino;
    std::vector<std::string> names;
  };
  std::vector<File> files;
  std::vector<std::string> out;
  for (const std::string& path : named) {
    struct stat st;
    if (path == "-" || stat(path.c_str(), &st) != 0) {
      out.push_back(path);
      continue;
    }
    auto same = std::find_if(files.begin(), files.end(), [&st](const File& f) {
      return f.dev == st.st_dev && f.ino == st.st_ino;
    });
    if (same != files.end()) {
      same->names.push_back(path);
      continue;
    }
    files.push_back(File{st.st_dev, st.st_ino, {path}});
    out.push_back(path);
  }
  for (File& f : files) {
    if (f.names.size() < 2) continue;
    std::vector<std::string> names;
    for (const std::string& name : f.names)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
      list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    Error(names.size() == 1 ? names[0] + " is named more than once; it is read once"
                            : list + " are the same file; it is read once");
  }
  return out;
}

// Opens every log before any is read, so that a missing one stops the run
// before anything is counted.
Status OpenLogs(const std::vector<std::string>& paths, std::vector<OpenLog>* logs) {
  for (const std::string& path : paths) {
    OpenLog log;
    log.path = path;
    log.reader = std::make_unique<LogReader>();
    std::string error;
    if (!log.reader->Open(path, &error)) return Status::Io(error);
    logs->push_back(std::move(log));
  }
  return Status::Ok();
}

// The section of instance `name`, added (empty) when the file has none.
StateSection* SectionFor(StateFile* file, const std::string& name) {
  if (StateSection* section = FindSection(*file, name)) return section;
  file->sections.emplace_back();
  file->sections.back().instance = name;
  return &file->sections.back();
}

// The mark an instance holds for a log, found by the log's first bytes.
LogMark* MarkOf(LoadedState* state, const Instance& inst, std::string_view head) {
  if (!state->enabled) return nullptr;
  StateSection* section = FindSection(state->file, inst.name);
  return section ? MatchLog(section->logs, head) : nullptr;
}

// A parsed line and its batch, as an AccessRecord reads fields from them.
struct LineInBatch {
  const ParsedBatch* batch;
  const ParsedLine* line;
  static std::string_view Read(const void* self, int n, uint64_t* hash, bool* has_hash) {
    const LineInBatch& at = *static_cast<const LineInBatch*>(self);
    *has_hash = ParsedBatch::Hash(*at.line, n, hash);
    return at.batch->Field(*at.line, n);
  }
};

class Pass {
 public:
  // How many lines ahead the shared texts' slots are loaded.
  static constexpr size_t kPrefetchAhead = 8;

  Pass(const Options& options, const LogFormat& format, InstanceList& instances, LoadedState* state,
       Counts* counts, DayKeeper* days)
      : options_(options),
        format_(format),
        instances_(instances),
        state_(state),
        counts_(counts),
        days_(days) {}

  // Reads every log in turn; a failure when one cannot be read to its end.
  Status ReadAll(std::vector<OpenLog>& logs) {
    uint64_t total = 0;
    for (const OpenLog& log : logs) total += log.reader->input_size();
    bool show = options_.progress == 1 || (options_.progress == -1 && isatty(2));
    Progress progress(show, total);
    uint64_t done_bytes = 0;
    Status status;
    for (OpenLog& log : logs) {
      const uint64_t lines = counts_->lines, records = counts_->records;
      status = ReadLog(log, progress, done_bytes);
      if (!status.ok()) break;
      done_bytes += std::max(log.bytes_read, log.reader->input_bytes_read());
      status = SomeLineMatched(log, counts_->lines - lines, counts_->records - records);
      if (!status.ok()) break;
    }
    progress.Finish(done_bytes, counts_->lines);
    return status;
  }

 private:
  // Where a last line that has no end yet was left for the next run.
  struct Held {
    bool held = false;
    uint64_t offset = 0, lines = 0;
  };

  Status ReadLog(OpenLog& log, Progress& progress, uint64_t done_bytes) {
    LogReader& reader = *log.reader;
    const std::string head(reader.head());
    uint64_t lines_before = 0;  // of a piece: the lines the reader counts before it
    Status skipped = SkipReadBefore(log, head, &lines_before);
    if (!skipped.ok()) return skipped;

    // With a saved state, a last line that has no end yet is most likely
    // still being written: it is left for the next run, which reads it
    // whole, rather than counted as malformed now and again then.
    const bool hold_partial = state_->enabled && log.path != "-" && !reader.compressed();
    Held held;
    ParsePipeline pipeline(&reader, &format_, options_.keep_query,
                           ParsePipeline::DefaultWorkers(reader), ParsePipeline::kChunkBytes,
                           options_.has_range ? options_.range_end : UINT64_MAX);
    while (const ParsedBatch* batch = pipeline.Next()) {
      Status read = ReadBatch(log, *batch, hold_partial, &held);
      if (!read.ok()) return read;
      log.bytes_read = std::max(log.bytes_read, batch->input_read);
      progress.UpdateBatch(done_bytes + batch->input_read, counts_->lines);
      pipeline.HashFields(record_.shared_fields());
    }
    if (!pipeline.error().empty()) return Status::Io(pipeline.error());
    const uint64_t end = held.held ? held.offset : pipeline.offset();
    const uint64_t lines = held.held ? held.lines : pipeline.line_number();
    if (options_.has_range) return UpdatePieceMarks(log, head, end, lines - lines_before);
    UpdateMarks(head, end, lines);
    return Status::Ok();
  }

  // Sets where each instance starts reading `log` (the saved mark of the
  // log whose first bytes are `head`, or its start; with --range, the
  // piece) and passes over what every instance has read before. For a
  // piece, *lines_before: the lines the reader counted before it.
  Status SkipReadBefore(OpenLog& log, const std::string& head, uint64_t* lines_before) {
    LogReader& reader = *log.reader;
    const size_t n = instances_.size();
    log.start.assign(n, 0);
    uint64_t from = UINT64_MAX;
    uint64_t from_lines = LogReader::kUnknownLines;  // lines before `from`, as saved
    for (size_t i = 0; i < n; ++i) {
      if (options_.has_range) continue;
      const LogMark* mark = MarkOf(state_, *instances_[i], head);
      Status whole = CheckWhole(log, *instances_[i], head);
      if (!whole.ok()) return whole;
      log.start[i] = mark ? mark->offset : 0;
      // A plain file shorter than what was read of it was replaced: its
      // first bytes are the same, its content is new.
      if (mark && reader.input_size() > 0 && !reader.compressed() &&
          reader.input_size() < mark->offset)
        log.start[i] = 0;
      if (log.start[i] < from) {
        from = log.start[i];
        from_lines = LogReader::kUnknownLines;
      }
      if (mark && log.start[i] == from && mark->offset == from) from_lines = mark->lines;
    }
    if (n == 0) from = 0;
    std::string error;
    if (options_.has_range) {
      Status starts = RangeStarts(log, head, &from);
      if (!starts.ok()) return starts;
      if (!reader.SkipTo(from, &error, 0)) return Status::Io(error);
      *lines_before = reader.line_number();
      return Status::Ok();
    }
    if (from == 0) return Status::Ok();
    // A plain file's lines before `from` are not read again: the saved
    // mark knows how many there are.
    if (!reader.SkipTo(from, &error, from_lines)) return Status::Io(error);
    counts_->already_read += reader.line_number();
    return Status::Ok();
  }

  // A plain run goes on from a mark of the whole log's start: one that holds
  // only pieces of it (from --range runs not all merged) would read again
  // what a later piece holds; such a log is an error.
  Status CheckWhole(const OpenLog& log, const Instance& inst, std::string_view head) const {
    if (!state_->enabled) return Status::Ok();
    const StateSection* section = FindSection(state_->file, inst.name);
    if (section == nullptr) return Status::Ok();
    for (const LogMark& m : section->logs) {
      if (m.begin > 0 && MarkMatches(m, head)) {
        return Status::Corrupt(log.path + ": bytes " + std::to_string(m.begin) + ".." +
                               std::to_string(m.offset) + " of it were read into " +
                               options_.state_file + " for report " + inst.name +
                               ", but not all the bytes before them; merge in the states of the "
                               "missing pieces first");
      }
    }
    return Status::Ok();
  }

  // With --range: each instance reads the piece unless a mark already holds
  // all of it (then log.start is the piece's end); *from, where reading
  // starts. An error when a mark holds part of the piece.
  Status RangeStarts(OpenLog& log, std::string_view head, uint64_t* from) const {
    const uint64_t b = options_.range_begin, e = options_.range_end;
    *from = e;
    for (size_t i = 0; i < instances_.size(); ++i) {
      log.start[i] = b;
      const StateSection* section =
          state_->enabled ? FindSection(state_->file, instances_[i]->name) : nullptr;
      for (const LogMark* m = section ? section->logs.data() : nullptr;
           section && m != section->logs.data() + section->logs.size(); ++m) {
        if (!MarkMatches(*m, head)) continue;
        if (m->begin <= b && e <= m->offset) {
          log.start[i] = e;
        } else if (m->begin < e && b < m->offset) {
          return Status::Corrupt(log.path + ": bytes " + std::to_string(std::max(b, m->begin)) +
                                 ".." + std::to_string(std::min(e, m->offset)) +
                                 " of it were read into " + options_.state_file +
                                 " before, for report " + instances_[i]->name +
                                 "; --range must give a piece that is all new or all read");
        }
      }
      *from = std::min(*from, log.start[i]);
    }
    return Status::Ok();
  }

  // With --range: every instance that read the piece now holds bytes
  // [range_begin, end) of the log, `lines` lines; pieces that touch join.
  Status UpdatePieceMarks(const OpenLog& log, const std::string& head, uint64_t end,
                          uint64_t lines) {
    if (!state_->enabled) return Status::Ok();
    LogMark now = HeadMark(head);
    now.begin = options_.range_begin;
    now.offset = end;
    now.lines = lines;
    for (size_t i = 0; i < instances_.size(); ++i) {
      if (log.start[i] != options_.range_begin) continue;
      StateSection* section = SectionFor(&state_->file, instances_[i]->name);
      std::string error;
      if (!AddMarks(&section->logs, {now}, &error)) return Status::Corrupt(log.path + ": " + error);
    }
    return Status::Ok();
  }

  // Hands every line of `batch` on, up to a last line without an end that
  // is held (in *held) when `hold_partial`.
  Status ReadBatch(const OpenLog& log, const ParsedBatch& batch, bool hold_partial, Held* held) {
    std::string error;
    if (days_ != nullptr && !days_->Poll(&error)) return Status::Io(error);
    const size_t count = batch.lines.size();
    for (size_t at = 0; at < count; ++at) {
      PrefetchAhead(batch, at);
      const ParsedLine& line = batch.lines[at];
      const uint64_t number = batch.first_number + at;
      if (line.unterminated && hold_partial) {
        held->held = true;
        held->offset = line.start;
        held->lines = number - 1;
        ++counts_->held;
        return Status::Ok();
      }
      ++counts_->lines;
      if (!line.ok) {
        counts_->Skip(log.reader->name(), number);
        continue;
      }
      const Date date(line.seconds, line.offset_minutes);
      if (days_ != nullptr) {
        Status seen = SeeDay(date);
        if (!seen.ok()) return seen;
      }
      const LineInBatch source{&batch, &line};
      record_.Fill(&LineInBatch::Read, &source, line.bytes, date);
      ++counts_->records;
      if (format_.HasTime()) counts_->SawTime(date);
      for (size_t i = 0; i < instances_.size(); ++i) {
        if (line.start < log.start[i]) continue;
        Instance& inst = *instances_[i];
        if (inst.Accepts(record_)) inst.plugin->ProcessAccess(record_);
      }
    }
    return Status::Ok();
  }

  // Before a record of `date`: its day is opened, and the days the logs
  // have moved past are let go of.
  Status SeeDay(const Date& date) {
    const int64_t day = date.ClockDay();
    const int64_t local = date.seconds() + int64_t{date.offset_minutes()} * 60;
    if (has_day_ && day == day_ && local < close_at_) return Status::Ok();
    std::string error;
    if ((!has_day_ || day != day_) && !days_->SawDay(day, &error)) return Status::Io(error);
    has_day_ = true;
    day_ = day;
    if (local >= days_->NextClose() && !days_->SawTime(local, &error)) return Status::Io(error);
    close_at_ = days_->NextClose();
    return Status::Ok();
  }

  // A line a little ahead of line `at`, its shared texts and where they
  // would be found start loading now: they were made on another thread.
  // Always inlined: a function of prefetches alone has no effect the
  // compiler sees, and a call to it that is not inlined is dropped.
  __attribute__((always_inline)) void PrefetchAhead(const ParsedBatch& batch, size_t at) const {
    const size_t count = batch.lines.size();
    if (at + 2 * kPrefetchAhead < count) {
      const char* far = reinterpret_cast<const char*>(&batch.lines[at + 2 * kPrefetchAhead]);
      for (size_t b = 0; b < sizeof(ParsedLine); b += 64) __builtin_prefetch(far + b);
    }
    if (at + kPrefetchAhead < count) {
      const ParsedLine& ahead = batch.lines[at + kPrefetchAhead];
      for (int k = 0; k < record_fields::kSharedCount; ++k) {
        if ((ahead.hashed & (1u << k)) == 0) continue;
        record_.Prefetch(ahead.hash[k]);
        __builtin_prefetch(batch.Field(ahead, ParsedBatch::kHashed[k]).data());
      }
    }
    if (at + kPrefetchAhead / 2 < count) {
      const ParsedLine& near = batch.lines[at + kPrefetchAhead / 2];
      for (int k = 0; k < record_fields::kSharedCount; ++k) {
        if ((near.hashed & (1u << k)) != 0) record_.PrefetchText(near.hash[k]);
      }
    }
  }

  // With a saved state, a log read of which not one line matched the
  // format would be recorded as read, its lines lost for good: most likely
  // it was read with the wrong format, and the run stops instead, before
  // it saves anything. A log whose first lines do match has only grown by
  // lines that do not, and goes on as any.
  Status SomeLineMatched(const OpenLog& log, uint64_t lines, uint64_t records) const {
    if (!state_->enabled || lines == 0 || records > 0) return Status::Ok();
    const std::string_view head = log.reader->head();
    const std::vector<std::string_view> first =
        SampleLines(head, head.size() < LogReader::kHeadSize);
    if (first.empty() || MatchesAny(format_, first)) return Status::Ok();
    return Status::Corrupt(NothingMatchedMessage(log.reader->name(), lines, options_.log_format,
                                                 LikelyStockFormat(first, options_.log_format)));
  }

  // Every instance has now read the log whose first bytes are `head` up
  // to `offset` (`lines` lines).
  void UpdateMarks(const std::string& head, uint64_t offset, uint64_t lines) {
    if (!state_->enabled) return;
    LogMark now = HeadMark(head);
    now.offset = offset;
    now.lines = lines;
    for (const std::unique_ptr<Instance>& inst : instances_) {
      StateSection* section = SectionFor(&state_->file, inst->name);
      LogMark* mark = MatchLog(section->logs, head);
      if (mark != nullptr) {
        *mark = now;
      } else {
        section->logs.push_back(now);
      }
    }
  }

  const Options& options_;
  const LogFormat& format_;
  InstanceList& instances_;
  LoadedState* state_;
  Counts* counts_;
  DayKeeper* days_;  // null: no instance kept by day
  bool has_day_ = false;
  int64_t day_ = 0;               // the day of the last record
  int64_t close_at_ = INT64_MIN;  // the clock time from which a day is let go of
  AccessRecord record_;
};

// The days' indexes LoadState left in the state file, read now.
Status LoadDaysIndexes(const Options& options, LoadedState* state) {
  const CoutToStderr messages_aside(!options.print_name.empty());
  for (const LoadedState::LaterIndex& later : state->later) {
    std::string bytes;
    Status read = ReadSectionData(options.state_file, state->file.sections[later.section],
                                  later.length, later.crc, &bytes);
    if (!read.ok()) return read;
    Serialize stream(std::move(bytes));
    if (!later.inst->plugin->LoadDaysIndex(stream)) {
      return Status::Corrupt(options.state_file + ": corrupt (the days of report " +
                             later.inst->name + " cannot be read)");
    }
  }
  state->later.clear();
  return Status::Ok();
}

// Every instance's state into its section; sections of instances that did
// not run this time stay as they were.
Status StoreStates(const InstanceList& instances, const Counts& counts, LoadedState* state) {
  for (const std::unique_ptr<Instance>& inst : instances) {
    StateSection* section = SectionFor(&state->file, inst->name);
    Serialize stream;
    if (inst->plugin->KeepsDays()) {
      // The days themselves are in their segments (DayKeeper).
      inst->plugin->SaveDaysIndex(stream);
      section->by_day = true;
    } else {
      // A state saved before is about as large now, or a little larger;
      // room that is not written to costs no memory.
      const auto loaded = state->loaded_bytes.find(inst->name);
      if (loaded != state->loaded_bytes.end())
        stream.Reserve(loaded->second + loaded->second / 4 + 4096);
      inst->plugin->SaveState(stream);
    }
    section->plugin = inst->desc->Name().c_str();
    section->plugin_version = inst->desc->Version();
    section->data = stream.Release();
  }
  RunTotals& t = state->file.totals;
  if (counts.has_times) {
    const bool had = t.records > 0;
    if (!had || counts.first_time.seconds() < t.first_seconds) {
      t.first_seconds = counts.first_time.seconds();
      t.first_offset = counts.first_time.offset_minutes();
    }
    if (!had || counts.last_time.seconds() >= t.last_seconds) {
      t.last_seconds = counts.last_time.seconds();
      t.last_offset = counts.last_time.offset_minutes();
    }
  }
  t.lines += counts.lines;
  t.records += counts.records;
  t.skipped += counts.skipped;
  std::string error;
  if (!CheckStateFile(state->file, &error)) return Status::Io("cannot save the state: " + error);
  return Status::Ok();
}

// "YYYY-MM-DD": the name the pages of a day start with (the report's
// layout, doc/report-layout.md).
std::string DayName(int64_t day) {
  String text;
  Date(day * 86400, 0).strftime(text, "%Y-%m-%d");
  return std::string(text.view());
}

// Which file is at `path` (its inode, modification time and size), 0 when
// none is.
uint64_t FileStamp(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const uint64_t parts[4] = {
      static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_mtim.tv_sec),
      static_cast<uint64_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_size)};
  const uint64_t h =
      String::HashBytes(std::string_view(reinterpret_cast<const char*>(parts), sizeof parts));
  return h == 0 ? 1 : h;
}

// The directory as an absolute path without links, also before the first
// run makes it (its parent resolved then); as given when neither exists.
std::string ResolvedDir(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (char* resolved = ::realpath(dir.c_str(), nullptr)) {
    std::string out = resolved;
    std::free(resolved);
    return out;
  }
  const size_t slash = dir.rfind('/');
  const std::string parent =
      slash == std::string::npos ? "." : dir.substr(0, slash == 0 ? 1 : slash);
  if (char* resolved = ::realpath(parent.c_str(), nullptr)) {
    std::string out =
        std::string(resolved) + "/" + dir.substr(slash == std::string::npos ? 0 : slash + 1);
    std::free(resolved);
    return out;
  }
  return dir;
}

// What an instance's pages are drawn with besides its hits: the program,
// the plug-in, the page's name, the instance's name and settings, and the
// report directory. The pages of a day kept from the report before must
// have been drawn with the same.
uint64_t PagesKey(const Instance& inst, const std::string& file_name, const std::string& dir) {
  std::string text;
  auto add = [&text](std::string_view piece) {
    text += std::to_string(piece.size());
    text += ':';
    text.append(piece);
  };
  add(BreakoutVersion());
  add(inst.desc->Name().c_str());
  add(std::to_string(inst.desc->Version()));
  add(file_name);
  add(inst.full_name.view());
  std::vector<std::pair<std::string, std::string>> settings;
  for (ChainedHashTableIterator<CSString, VTExp*> it(inst.settings.table); it.Valid();
       it.Advance()) {
    std::string key(it.Key().view());
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    settings.emplace_back(key, it.Value() ? std::string(it.Value()->AsString().view()) : "");
  }
  std::sort(settings.begin(), settings.end());
  for (const auto& kv : settings) {
    add(kv.first);
    add(kv.second);
  }
  add(ResolvedDir(dir));
  const uint64_t key = String::HashBytes(text);
  return key == 0 ? 1 : key;
}

std::string PageFileName(Instance& inst, std::vector<std::string>* taken) {
  String name(inst.name.c_str());
  inst.plugin->ValidateName(name);
  std::string base = name.c_str();
  if (base.empty() || base[0] == '.') base = "report" + base;
  if (base == "index") base = "index-report";
  std::string file = base + ".html";
  for (int n = 2; std::find(taken->begin(), taken->end(), file) != taken->end(); ++n)
    file = base + "-" + std::to_string(n) + ".html";
  taken->push_back(file);
  return file;
}

// A --range must lie within the file and be cut at line ends: START at the
// file's start or after a '\n', END at its end or after a '\n'.
bool CheckRange(const Options& options, const LogReader& reader, std::string* error) {
  const uint64_t size = reader.input_size();
  const uint64_t b = options.range_begin, e = options.range_end;
  const std::string what =
      reader.name() + ": --range " + std::to_string(b) + ":" + std::to_string(e);
  if (e > size) {
    *error = what + " ends past the file's end (" + std::to_string(size) + " bytes)";
    return false;
  }
  if (reader.compressed()) {
    *error = what + ": a compressed log cannot be read in pieces";
    return false;
  }
  if (e == 0) return true;
  const int fd = reader.plain_file();
  auto after_newline = [fd](uint64_t at) {
    char c = 0;
    ssize_t n;
    do {
      n = ::pread(fd, &c, 1, static_cast<off_t>(at - 1));
    } while (n < 0 && errno == EINTR);
    return n == 1 && c == '\n';
  };
  if (fd < 0) {
    *error = what + ": not a plain file that can be read at any offset";
    return false;
  }
  if (b > 0 && !after_newline(b)) {
    *error = what + ": " + std::to_string(b) + " is not the start of a line";
    return false;
  }
  if (e < size && !after_newline(e)) {
    *error = what + ": " + std::to_string(e) + " is not the end of a line";
    return false;
  }
  return true;
}

// A run holds its state file and its report directory alone from before it
// reads anything until it has written both; another run waits, or with
// --no-wait fails. The lock of a report directory whose parent this run may
// not write (it only writes inside) lies inside it.
Status LockRun(const Options& options, bool writes_report, RunLock* lock) {
  std::vector<LockTarget> targets;
  if (!options.state_file.empty()) targets.push_back(LockTarget{options.state_file, false, false});
  if (writes_report) {
    LockTarget report{options.output_dir, true, false};
    std::string dir = options.output_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const size_t slash = dir.rfind('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : dir.substr(0, slash);
    struct stat st;
    report.inside = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    access(parent.c_str(), W_OK | X_OK) != 0;
    targets.push_back(report);
  }
  if (targets.empty()) return Status::Ok();
  LockWaiting waiting;
  waiting.wait = !options.no_wait;
  if (!options.quiet)
    waiting.on_wait = [](const std::string& path) {
      Error("waiting for another run to finish with " + path);
    };
  std::string error;
  if (lock->Lock(targets, waiting, &error)) return Status::Ok();
  return Status::Io(error);
}

// What the index says of an instance's page beside its link.
void DescribePage(Instance& inst, ReportPage* page) {
  ReportAbout about;
  inst.plugin->Describe(inst.settings, about);
  page->instance_name = inst.name;
  page->shows = std::move(about.shows);
  page->totals = std::move(about.totals);
  page->filtered = inst.filter != nullptr;
}

// The last line of the summary: where the report's index is.
void SayWhereWritten(const std::string& dir) {
  std::string at = dir;
  while (at.size() > 1 && at.back() == '/') at.pop_back();
  at += at == "/" ? "index.html" : "/index.html";
  std::fprintf(stderr, "breakout: report written to %s\n", at.c_str());
}

// Warns of settings no report reads; a usage error when a value is bad.
Status CheckSettingsOf(const Config& config, const Options& options,
                       const std::vector<SetOption>& sets, const InstanceList& instances) {
  std::vector<std::string> warnings;
  std::string error;
  const bool ok = CheckSettings(config, options.config_file, sets, instances, &warnings, &error);
  for (const std::string& warning : warnings) Error("warning: " + warning);
  return ok ? Status::Ok() : Status::Usage(error);
}

Status ListPlugins(std::ostream& out) {
  for (const PluginDesc& desc : PluginRegistry::All())
    out << desc.Name() << ' ' << desc.Version() << ' ' << desc.Type() << '\n';
  out.flush();
  return out ? Status::Ok() : Status::Io("cannot write to standard output");
}

// What a run was asked for once the command line, the config and the
// settings are checked: the log format, the report instances (and the
// context they were made with, which outlives them) and the one whose
// fragment --print writes.
struct Plan {
  LogFormat format;
  Config config;
  std::vector<SetOption> sets;
  HostContext context{String("images")};
  InstanceList instances;
  Instance* printed = nullptr;
};

// Checks what a run is asked to do and builds its instances, before any
// lock is taken or any log opened.
Status MakePlan(const Options& options, Plan* plan) {
  if (options.logs.empty() && options.state_file.empty())
    return Status::Usage("no log given (and no --state to report from; see --help)");
  if (std::count(options.logs.begin(), options.logs.end(), "-") > 1)
    return Status::Usage("standard input (-) given more than once");

  std::string error;
  if (!LogFormat::Compile(options.log_format, options.trust_forwarded, &plan->format, &error))
    return Status::Usage("--log-format: " + error);
  if (options.trust_forwarded && !plan->format.HasForwarded())
    return Status::Usage(
        "--trust-forwarded: the log format has no X-Forwarded-For field "
        "(%{X-Forwarded-For}i, $http_x_forwarded_for)");

  for (const std::string& arg : options.sets) {
    SetOption set;
    if (!ParseSetOption(arg, &set, &error)) return Status::Usage(error);
    plan->sets.push_back(set);
  }
  if (!options.config_file.empty()) {
    Status loaded = LoadConfig(options.config_file, &plan->config);
    if (!loaded.ok()) return loaded;
  }

  if (!BuildInstances(plan->config, options.config_file, plan->sets, options.plugins,
                      options.plugins_given, &plan->context, &plan->instances, &error))
    return Status::Usage(error);
  if (plan->instances.empty())
    return Status::Usage("no report to make: no plug-in is registered or chosen");
  Status settings = CheckSettingsOf(plan->config, options, plan->sets, plan->instances);
  if (!settings.ok()) return settings;

  if (!options.print_name.empty()) {
    plan->printed = FindInstance(plan->instances, options.print_name);
    if (plan->printed == nullptr)
      return Status::Usage("--print: no report named " + options.print_name);
  } else if (!ReportDirWritable(options.output_dir, &error)) {
    return Status::Io(error);
  }
  if (options.has_range) {
    if (options.logs.size() != 1) return Status::Usage("--range: give exactly one LOG");
    if (options.logs[0] == "-")
      return Status::Usage("--range: the LOG must be a file, not standard input");
  }
  if (!options.state_file.empty() && !StateFileWritable(options.state_file, &error))
    return Status::Io(error);
  return Status::Ok();
}

// The totals the index shows: those of every run, with a saved state, or
// of this one.
ReportSummary SummaryOf(const std::vector<std::string>& log_paths, const LogFormat& format,
                        const LoadedState& state, const Counts& counts) {
  ReportSummary summary;
  summary.logs = log_paths;
  const RunTotals& t = state.file.totals;
  if (state.enabled) {
    summary.cumulative = true;
    summary.lines = t.lines;
    summary.records = t.records;
    summary.skipped = t.skipped;
    summary.has_times = t.records > 0 && format.HasTime();
    summary.first_time = Date(t.first_seconds, t.first_offset);
    summary.last_time = Date(t.last_seconds, t.last_offset);
  } else {
    summary.lines = counts.lines;
    summary.records = counts.records;
    summary.skipped = counts.skipped;
    summary.has_times = counts.has_times;
    summary.first_time = counts.first_time;
    summary.last_time = counts.last_time;
  }
  return summary;
}

// The summary on standard error.
void SaySummary(const Options& options, const Counts& counts, bool wrote_report,
                std::chrono::steady_clock::time_point started) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "breakout: %llu lines, %llu records, %llu skipped in %.2f s\n",
               static_cast<unsigned long long>(counts.lines),
               static_cast<unsigned long long>(counts.records),
               static_cast<unsigned long long>(counts.skipped), seconds);
  if (counts.already_read > 0)
    std::fprintf(stderr, "breakout: skipped %llu lines already read in an earlier run\n",
                 static_cast<unsigned long long>(counts.already_read));
  if (counts.held > 0)
    std::fprintf(stderr, "breakout: left %llu unfinished last line%s for the next run\n",
                 static_cast<unsigned long long>(counts.held), counts.held == 1 ? "" : "s");
  if (counts.skipped > 0)
    std::fprintf(stderr, "breakout: skipped %llu malformed lines (first: %s)\n",
                 static_cast<unsigned long long>(counts.skipped), counts.first_skipped.c_str());
  if (wrote_report) SayWhereWritten(options.output_dir);
}

// What a run holds from its first log opened to its end (a run that
// succeeds may end the process without freeing it).
struct Work {
  RunLock lock;
  std::vector<std::string> log_paths;
  std::vector<OpenLog> logs;
  LoadedState state;
  // The report's pages: their names are known from the start, as the pages
  // of a day the logs have left behind are written while the rest is still
  // read.
  std::vector<ReportPage> pages;
  std::map<const Instance*, size_t> page_of;
  std::unique_ptr<PageCacheRelease> release;
  std::unique_ptr<ReportBuilder> report;  // null with --print
  std::unique_ptr<DayKeeper> days;
  Counts counts;
  std::unique_ptr<Pass> pass;

  // The file name of an instance's page without ".html".
  std::string StemOf(const Instance& inst) {
    const std::string& file = pages[page_of[&inst]].file_name;
    return file.substr(0, file.size() - 5);
  }
  // The file of an instance's page of a day, in the report directory.
  std::string DayPage(const Instance& inst, int64_t day) {
    return StemOf(inst) + ".days/" + DayName(day) + ".html";
  }
};

// Names the report's pages, starts the report (without --print), and
// starts the keeping of days: a saved day is read back when the logs come
// to it (every one at the start to print a whole fragment), and a day they
// have left behind is written and let go of.
Status StartReport(const Options& options, Plan& plan, Work* work) {
  std::vector<uint64_t> pages_keys;
  std::vector<Instance*> all;
  std::vector<std::string> taken;
  for (const std::unique_ptr<Instance>& inst : plan.instances) {
    ReportPage page;
    page.file_name = PageFileName(*inst, &taken);
    page.full_name = inst->full_name.c_str();
    pages_keys.push_back(PagesKey(*inst, page.file_name, options.output_dir));
    work->page_of[inst.get()] = work->pages.size();
    work->pages.push_back(std::move(page));
    all.push_back(inst.get());
  }
  std::string error;
  DayKeeper::DayPages day_pages = nullptr;
  DayKeeper::GrowPages grow_pages = nullptr;
  if (plan.printed == nullptr) {
    // The old report's cached pages are let go of as the new ones are
    // written, which then take the memory they held.
    work->release = std::make_unique<PageCacheRelease>(options.output_dir);
    work->report = std::make_unique<ReportBuilder>(options.output_dir);
    if (!work->report->Begin(&error)) return Status::Io(error);
    day_pages = [work](Instance& inst, int64_t day, bool again, std::string* why) {
      const ReportPage& page = work->pages[work->page_of[&inst]];
      if (again) work->report->Drop(page.file_name, DayName(day));
      PageSink* sink = work->report->Sink(page.file_name, why);
      if (sink == nullptr) return false;
      // A failed page is the sink's to report, when the report is finished.
      inst.plugin->OutputDayPages(*sink, work->StemOf(inst), page.full_name, inst.settings, day);
      return true;
    };
    grow_pages = [work](Instance& inst, int64_t day, bool again, const DayKeeper::DrawOn& draw,
                        std::string* why) {
      const ReportPage& page = work->pages[work->page_of[&inst]];
      if (again) work->report->Drop(page.file_name, DayName(day));
      PageSink* sink = work->report->Sink(page.file_name, why);
      if (sink == nullptr) return false;
      draw(sink, work->StemOf(inst), page.full_name);
      return true;
    };
  }
  auto report_stamp = [&options, work](Instance& inst, int64_t day) {
    return FileStamp(options.output_dir + "/" + work->DayPage(inst, day));
  };
  const bool state = work->state.enabled;
  work->days = std::make_unique<DayKeeper>(state ? SegmentDir(options.state_file) : std::string(),
                                           plan.printed == nullptr, day_pages, grow_pages);
  if (!work->days->Start(all, state ? &work->state.file : nullptr, pages_keys, report_stamp,
                         plan.printed != nullptr, &error))
    return Status::Io(error);
  return Status::Ok();
}

// Saves the state, with its days kept by day, when `store`; the stamps of
// the days' pages are those of the pages just written.
bool SaveState(const Options& options, Work* work, bool store, std::string* why) {
  if (!store) return true;
  DayKeeper::PagesStamp new_stamp = nullptr;
  if (work->report) {
    new_stamp = [work](Instance& inst, int64_t day) {
      return FileStamp(work->report->StagedPath(work->DayPage(inst, day)));
    };
  }
  if (!work->days->SaveDays(new_stamp, why) ||
      !SaveStateFile(options.state_file, work->state.file, why))
    return false;
  work->days->Saved(work->state.file);
  return true;
}

// Writes the --print fragment to `out`, or the report directory, and, with
// `store`, saves the state: after the fragment (when it cannot be written,
// the state stays as it was, so that the same run can be repeated), or
// between the report's files being written and their being moved into
// place.
Status WriteOutput(const Options& options, Plan& plan, Work* work, bool store, std::ostream& out) {
  auto save_state = [&options, work, store](std::string* why) {
    return SaveState(options, work, store, why);
  };
  std::string error;
  if (plan.printed != nullptr) {
    plan.printed->plugin->OutputHTML(out, plan.printed->settings);
    out.flush();
    if (!out) return Status::Io("cannot write to standard output");
    if (!save_state(&error)) return Status::Io(error);
    return Status::Ok();
  }
  for (const std::unique_ptr<Instance>& inst : plan.instances) {
    ReportPage& page = work->pages[work->page_of[inst.get()]];
    DescribePage(*inst, &page);
    Instance* writer = inst.get();
    page.write_fragment = [writer](std::ostream& html) {
      writer->plugin->OutputHTML(html, writer->settings);
    };
    const std::string stem = work->StemOf(*inst);
    const std::string title = page.full_name;
    page.write_pages = [writer, stem, title](PageSink& sink) {
      return writer->plugin->OutputPages(sink, stem, title, writer->settings);
    };
    // The pages of the days that did not change are those of the report
    // before.
    std::vector<std::string> kept;
    for (int64_t day : work->days->KeptPages(*inst)) kept.push_back(DayName(day));
    if (!work->report->Keep(page.file_name, kept, &error)) return Status::Io(error);
  }
  const ReportSummary summary = SummaryOf(work->log_paths, plan.format, work->state, work->counts);
  if (!work->report->Finish(summary, work->pages, &error, save_state)) return Status::Io(error);
  return Status::Ok();
}

// A run from its checked plan to its output: takes the locks, opens every
// log, loads the state, reads the logs, writes the output and saves the
// state.
// With `exiting`, the process ends as soon as the run does, without
// destroying what the run holds.
Status RunPlan(const Options& options, Plan& plan, Work* work, std::ostream& out, bool exiting) {
  Status status = LockRun(options, plan.printed == nullptr, &work->lock);
  if (!status.ok()) return status;
  work->log_paths = DistinctLogs(options.logs);
  status = OpenLogs(work->log_paths, &work->logs);
  if (!status.ok()) return status;
  std::string error;
  if (options.has_range && !CheckRange(options, *work->logs[0].reader, &error))
    return Status::Io(error);
  status = LoadState(options, plan.instances, &work->state);
  if (!status.ok()) return status;
  status = StartReport(options, plan, work);
  if (!status.ok()) return status;

  DayKeeper& days = *work->days;
  work->pass = std::make_unique<Pass>(options, plan.format, plan.instances, &work->state,
                                      &work->counts, days.empty() ? nullptr : &days);
  status = work->pass->ReadAll(work->logs);
  if (!status.ok()) return status;
  // What reading held (the records' texts among them) goes before the days
  // left open are drawn: a rerun's days are drawn in what is left.
  work->pass.reset();
  auto forget = [work](Instance& inst, int64_t day) {
    work->report->Drop(work->pages[work->page_of[&inst]].file_name, DayName(day));
  };
  if (!days.Finish(forget, &error)) return Status::Io(error);
  status = LoadDaysIndexes(options, &work->state);
  if (!status.ok()) return status;

  // With no log, a state whose every instance was loaded from it is as it
  // was: it is not written again (a large one takes as long to write as
  // its report).
  bool unchanged = options.logs.empty();
  for (const std::unique_ptr<Instance>& inst : plan.instances)
    unchanged = unchanged && work->state.loaded_bytes.count(inst->name) > 0;
  // (Days whose pages were drawn again have new pages to record.)
  unchanged = unchanged && !days.DrewPages();
  const bool store = work->state.enabled && !unchanged;
  if (store) {
    status = StoreStates(plan.instances, work->counts, &work->state);
    if (!status.ok()) return status;
  }
  status = WriteOutput(options, plan, work, store, out);
  if (!status.ok()) return status;
  days.Done(exiting);
  return Status::Ok();
}

}  // namespace

int Run(const Options& options, std::ostream& out, bool exit_when_done) {
  const auto started = std::chrono::steady_clock::now();
#if defined(__GLIBC__)
  // Large blocks straight from the system and back to it when freed, at a
  // fixed size: the allocator would otherwise raise that size to each large
  // block freed and take the next ones from its heap, which then holds the
  // memory of every day a run lets go of, not of the days it holds. Fixing
  // that size fixes when the heap's top goes back to the system too: not
  // at every freed page of a report, only past this much (and after each
  // day let go of, DayKeeper).
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  // One heap for every thread, not one for each: a heap keeps what its
  // threads freed for them alone, so with one per drawing thread a long
  // run held the freed pages of every day's drawing many times over (and
  // with two, a rerun held what a second heap kept beside the first). The
  // threads hardly allocate while they work, so they do not wait on it.
  mallopt(M_ARENA_MAX, 1);
#endif
  std::string error;
  const std::string plugin_dir =
      options.plugin_dir.empty() ? DefaultPluginDir() : options.plugin_dir;
  if (!LoadPluginModules(plugin_dir, &error)) return Exit(Status::Io(error));
  if (options.list_plugins) return Exit(ListPlugins(out));

  Plan plan;
  const Status planned = MakePlan(options, &plan);
  if (!planned.ok()) return Exit(planned);
  Work work;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const bool exiting = exit_when_done;
#else
  const bool exiting = false;  // everything is destroyed, as leak checks want
#endif
  const Status ran = RunPlan(options, plan, &work, out, exiting);
  if (!ran.ok()) return Exit(ran);

  if (!options.quiet) SaySummary(options, work.counts, plan.printed == nullptr, started);
  work.lock.Release();  // everything is written
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  if (exit_when_done) {
    out.flush();
    std::fflush(nullptr);
#if defined(BREAKOUT_PGO_GENERATE)
    __gcov_dump();  // _Exit skips what writes the counts at exit
#endif
    if (out) std::_Exit(kExitOk);
    return Exit(Status::Io("cannot write to standard output"));
  }
#endif
  return kExitOk;
}
