#include "app/merge_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <utility>

#include "app/day_segments.h"
#include "app/module_loader.h"
#include "app/run.h"
#include "app/run_lock.h"
#include "app/state_file.h"
#include "app/state_merge.h"
#include "host/plugin.h"
#include "host/plugin_desc.h"
#include "host/serialize.h"

namespace {

void Say(const std::string& message) {
  std::fprintf(stderr, "breakout merge: %s\n", message.c_str());
}

// The exit status of a merge that ended with `status`, after its message.
int Exit(const Status& status) {
  if (!status.message().empty()) Say(status.message());
  return ExitStatusOf(status);
}

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// One instance of the sum: its plug-in, the states' sections of it in
// input order, and the marks of what they read.
struct MergedInstance {
  std::string name;
  std::string plugin;
  const PluginDesc* desc = nullptr;
  std::string first_file;                               // the state it was first found in
  std::vector<std::pair<size_t, StateSection*>> parts;  // (input, its section)
  std::vector<LogMark> logs;
};

class Merger {
 public:
  // Reads the state files at `paths` (a few at a time, side by side) and
  // adds their totals and marks in order; a failure naming the first that
  // cannot be used when one cannot be used.
  Status Add(const std::vector<std::string>& paths) {
    files_ = paths;
    inputs_.resize(paths.size());
    std::vector<Loaded> loaded(paths.size());
    std::atomic<size_t> next{0};
    auto load = [&]() {
      for (size_t i; (i = next++) < paths.size();) {
        loaded[i].status = LoadStateFile(paths[i], &inputs_[i], &loaded[i].existed);
      }
    };
    std::vector<std::thread> threads;
    const size_t count = std::min<size_t>(paths.size(), kLoaders) - 1;
    for (size_t t = 0; t < count; ++t) threads.emplace_back(load);
    load();
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!loaded[i].status.ok()) return loaded[i].status;
      if (!loaded[i].existed) return Status::Io(paths[i] + ": no such state file");
      Status added = AddSections(i);
      if (!added.ok()) return added;
    }
    return Status::Ok();
  }

  // Adds the instances' data through their plug-ins; a failure naming the
  // state at fault when one cannot be merged. The days of instances kept
  // by day go to new segments beside `out`.
  Status Finish(const std::string& out, StateFile* sum) {
    for (MergedInstance& m : merged_) {
      // A plug-in that keeps its store by day gets its sum by day, whatever
      // the inputs were saved as.
      PluginDesc::CreateFunction make = m.desc->Create();
      std::unique_ptr<Plugin> probe(make ? make() : nullptr);
      if (probe && probe->KeepsDays()) {
        Status merged = MergeByDay(out, m);
        if (!merged.ok()) return merged;
        continue;
      }
      std::vector<Serialize> states;
      states.reserve(m.parts.size());
      for (auto& part : m.parts) {
        states.emplace_back(std::move(part.second->data));
        part.second->data = std::string();
      }
      PluginDesc::CreateFunction create = m.desc->Create();
      std::unique_ptr<Plugin> instance(create ? create() : nullptr);
      if (!instance) {
        return Status::Io(m.first_file + ": report " + m.name + " is of plug-in " + m.plugin +
                          ", which could not be created");
      }
      instance->hostContext = &context_;
      Serialize out;
      const size_t merged = instance->MergeStates(states, out);
      if (merged < states.size()) {
        const StateSection& bad = *m.parts[merged].second;
        return Status::Corrupt(
            files_[m.parts[merged].first] + ": the state of report " + m.name + " (" + m.plugin +
            " version " + std::to_string(bad.plugin_version) +
            ") cannot be merged: damaged, or of a version this build cannot read");
      }
      StateSection section;
      section.instance = m.name;
      section.plugin = m.plugin;
      section.plugin_version = m.desc->Version();
      section.data = out.Release();
      section.logs = std::move(m.logs);
      sum_.sections.push_back(std::move(section));
    }
    *sum = std::move(sum_);
    return Status::Ok();
  }

  // The sum was saved: the new segments are named by it, and those of an
  // OUT from before that it does not name go.
  void Saved(const std::string& out, const StateFile& sum) {
    if (!writer_) return;
    writer_->KeepAll();
    RemoveUnusedSegments(SegmentDir(out), sum);
  }

 private:
  // An instance kept by day, merged a day at a time: each day's states in
  // input order (an input saved whole gives its days through a plug-in of
  // its own), their sum a new segment; an instance that reads each sum and
  // lets it go makes the days' index
  // (IndexDay: counted, without being held).
  Status MergeByDay(const std::string& out, MergedInstance& m) {
    auto make = [&]() -> std::unique_ptr<Plugin> {
      PluginDesc::CreateFunction create = m.desc->Create();
      std::unique_ptr<Plugin> p(create ? create() : nullptr);
      if (p) p->hostContext = &context_;
      return p;
    };
    std::unique_ptr<Plugin> adder = make(), indexer = make();
    if (!adder || !indexer || !adder->KeepsDays()) {
      return Status::Io(m.first_file + ": report " + m.name + " is of plug-in " + m.plugin +
                        ", which could not be created or does not keep days");
    }
    // Each input's days index checked, then every day segment read (a few
    // side by side), then the days gathered in input order: the first input
    // that cannot be used is the one named, as if each were read in turn.
    struct Read {
      std::string dir;
      const DaySegment* segment;
      std::string bytes, error;
      bool ok = false;
    };
    std::vector<Status> checked(m.parts.size());
    std::vector<std::vector<Read>> reads(m.parts.size());
    std::vector<Read*> jobs;
    for (size_t p = 0; p < m.parts.size(); ++p) {
      const StateSection& section = *m.parts[p].second;
      if (!section.by_day) continue;
      std::unique_ptr<Plugin> check = make();
      Serialize index(section.data);
      if (!check || !check->LoadDaysIndex(index)) {
        checked[p] =
            Status::Corrupt(files_[m.parts[p].first] + ": the state of report " + m.name + " (" +
                            m.plugin + " version " + std::to_string(section.plugin_version) +
                            ") cannot be merged: damaged, or of a version this build cannot read");
        break;
      }
      const std::string dir = SegmentDir(files_[m.parts[p].first]);
      for (const DaySegment& d : section.days) reads[p].push_back(Read{dir, &d, {}, {}, false});
      for (Read& r : reads[p]) jobs.push_back(&r);
    }
    std::atomic<size_t> next{0};
    auto read = [&]() {
      for (size_t j; (j = next++) < jobs.size();) {
        Read& r = *jobs[j];
        r.ok = ReadSegment(r.dir, *r.segment, &r.bytes, &r.error);
      }
    };
    std::vector<std::thread> threads;
    const size_t count = std::min<size_t>(jobs.size(), kLoaders);
    for (size_t t = 1; t < count; ++t) threads.emplace_back(read);
    read();
    for (std::thread& t : threads) t.join();
    // day -> (input, its state of that day), in input order.
    std::map<int64_t, std::vector<std::pair<size_t, std::string>>> days;
    for (size_t p = 0; p < m.parts.size(); ++p) {
      const size_t input = m.parts[p].first;
      StateSection& section = *m.parts[p].second;
      if (!checked[p].ok()) return checked[p];
      if (section.by_day) {
        for (Read& r : reads[p]) {
          if (!r.ok) return Status::Io(r.error);
          days[r.segment->day].emplace_back(input, std::move(r.bytes));
        }
        continue;
      }
      std::unique_ptr<Plugin> whole = make();
      Serialize stream(std::move(section.data));
      if (whole) whole->LoadState(stream);
      if (!whole || stream.Failed()) {
        return Status::Corrupt(files_[input] + ": the state of report " + m.name +
                               " cannot be read");
      }
      for (int64_t day : whole->HeldDays()) {
        Serialize one;
        whole->SaveDay(day, one);
        days[day].emplace_back(input, one.Release());
      }
    }
    if (!writer_) writer_ = std::make_unique<SegmentWriter>(SegmentDir(out), false);
    StateSection section;
    section.instance = m.name;
    section.plugin = m.plugin;
    section.plugin_version = m.desc->Version();
    section.logs = std::move(m.logs);
    section.by_day = true;
    for (auto& day : days) {
      std::string bytes;
      if (day.second.size() == 1) {
        bytes = std::move(day.second[0].second);
      } else {
        std::vector<Serialize> states;
        for (auto& one : day.second) states.emplace_back(std::move(one.second));
        Serialize sum;
        const size_t merged = adder->MergeStates(states, sum);
        if (merged < states.size()) {
          return Status::Corrupt(
              files_[day.second[merged].first] + ": a day of report " + m.name +
              " cannot be merged: damaged, or of a version this build cannot read");
        }
        bytes = sum.Release();
      }
      Serialize stream(std::move(bytes));
      if (!indexer->IndexDay(day.first, stream)) {
        return Status::Corrupt(files_[day.second[0].first] + ": a day of report " + m.name +
                               " cannot be read");
      }
      bytes = stream.Release();
      DaySegment segment;
      std::string error;
      if (!writer_->Write(day.first, bytes, &segment, &error)) return Status::Io(error);
      section.days.push_back(segment);
    }
    std::string error;
    if (!writer_->Sync(&error)) return Status::Io(error);
    Serialize index;
    indexer->SaveDaysIndex(index);
    section.data = index.Release();
    sum_.sections.push_back(std::move(section));
    return Status::Ok();
  }

  // States read side by side: each one's reading costs about as much as
  // its checksum and copy, which a few threads share.
  static constexpr size_t kLoaders = 4;

  struct Loaded {
    Status status;
    bool existed = false;
  };

  // Adds the totals and marks of input i.
  Status AddSections(size_t i) {
    const std::string& path = files_[i];
    StateFile& state = inputs_[i];
    std::string error;
    AddTotals(&sum_.totals, state.totals);
    for (StateSection& section : state.sections) {
      Status found;
      MergedInstance* merged = Find(path, section, &found);
      if (merged == nullptr) return found;
      if (!AddMarks(&merged->logs, section.logs, &error))
        return Status::Corrupt(path + ": report " + section.instance + ": " + error);
      merged->parts.emplace_back(i, &section);
    }
    return Status::Ok();
  }

  // The instance `section` adds to, registered when it is new; null (with
  // *why naming `path`) when its plug-in differs or is not loaded.
  MergedInstance* Find(const std::string& path, const StateSection& section, Status* why) {
    const auto at = index_.find(section.instance);
    if (at != index_.end()) {
      MergedInstance* merged = &merged_[at->second];
      if (merged->plugin == section.plugin) return merged;
      *why = Status::Corrupt(path + ": report " + section.instance + " is of plug-in " +
                             section.plugin + " here but of " + merged->plugin + " in " +
                             merged->first_file);
      return nullptr;
    }
    const PluginDesc* desc = PluginRegistry::Find(String(std::string_view(section.plugin)));
    if (desc == nullptr) {
      *why = Status::Io(path + ": report " + section.instance + " is of plug-in " + section.plugin +
                        ", which no loaded module provides");
      return nullptr;
    }
    index_.emplace(section.instance, merged_.size());
    merged_.emplace_back();
    MergedInstance& merged = merged_.back();
    merged.name = section.instance;
    merged.plugin = section.plugin;
    merged.desc = desc;
    merged.first_file = path;
    return &merged;
  }

  HostContext context_{String("images")};
  std::unique_ptr<SegmentWriter> writer_;  // the sum's new segments
  std::vector<StateFile> inputs_;          // one per file, in order
  std::vector<std::string> files_;
  StateFile sum_;
  std::deque<MergedInstance> merged_;  // in the order first found
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace

bool ParseMergeOptions(int argc, const char* const* argv, int first, MergeOptions* out,
                       std::string* error) {
  bool only_states = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (only_states || arg.empty() || arg[0] != '-') {
      out->inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_states = true;
      continue;
    }
    std::string name = arg, value;
    bool has_value = false;
    const size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    } else if (arg.size() > 2 && arg[1] == 's') {
      name = "-s";
      value = arg.substr(2);
      has_value = true;
    }
    const bool takes_value = name == "-s" || name == "--state" || name == "--plugin-dir";
    if (takes_value && !has_value) {
      if (i + 1 >= argc) {
        *error = "option " + name + " needs a value";
        return false;
      }
      value = argv[++i];
    } else if (!takes_value && has_value) {
      *error = "option " + name + " takes no value";
      return false;
    }
    if (takes_value && value.empty()) {
      *error = "option " + name + " needs a non-empty value";
      return false;
    }
    if (name == "-s" || name == "--state")
      out->out = value;
    else if (name == "--plugin-dir")
      out->plugin_dir = value;
    else if (name == "-q" || name == "--quiet")
      out->quiet = true;
    else if (name == "--no-wait")
      out->no_wait = true;
    else if (name == "-h" || name == "--help")
      out->help = true;
    else {
      *error = "unknown option '" + arg + "' (see breakout merge --help)";
      return false;
    }
  }
  return true;
}

const char* MergeUsageText() {
  return "usage: breakout merge -s OUT [OPTIONS] STATE...\n"
         "Adds saved states (each written by breakout -s) together, in the order given,\n"
         "and saves the sum to OUT, a new state like any other.\n"
         "\n"
         "  STATE                a state file; earlier ones come first where times tie\n"
         "  -s, --state OUT      the state to write (replaced atomically; not an input)\n"
         "      --plugin-dir DIR where to load plug-in modules from\n"
         "      --no-wait        when another run holds OUT, exit 1 at once instead of waiting\n"
         "  -q, --quiet          no summary, only errors\n"
         "  -h, --help           this text\n"
         "\n"
         "Exit status: 0 done, 1 an input cannot be used or OUT cannot be written\n"
         "(OUT is then left as it was), 2 a usage error.\n";
}

int RunMerge(const MergeOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  if (options.out.empty()) return Exit(Status::Usage("no state to write (-s OUT; see --help)"));
  if (options.inputs.empty()) return Exit(Status::Usage("no state to merge (see --help)"));
  for (const std::string& input : options.inputs) {
    if (input == options.out || SameFile(input, options.out))
      return Exit(Status::Usage(input + " is both an input and the state to write"));
  }
  std::string error;
  const std::string plugin_dir =
      options.plugin_dir.empty() ? DefaultPluginDir() : options.plugin_dir;
  if (!LoadPluginModules(plugin_dir, &error)) return Exit(Status::Io(error));
  if (!StateFileWritable(options.out, &error)) return Exit(Status::Io(error));
  // OUT is held alone, as a run holds its state, from before the inputs
  // are read until it is written.
  RunLock lock;
  LockWaiting waiting;
  waiting.wait = !options.no_wait;
  if (!options.quiet) {
    waiting.on_wait = [](const std::string& path) {
      Say("waiting for another run to finish with " + path);
    };
  }
  if (!lock.Lock({LockTarget{options.out, false, false}}, waiting, &error))
    return Exit(Status::Io(error));

  Merger merger;
  Status status = merger.Add(options.inputs);
  StateFile sum;
  if (status.ok()) status = merger.Finish(options.out, &sum);
  if (status.ok()) status = SaveStateFile(options.out, sum);
  if (!status.ok()) return Exit(status);
  merger.Saved(options.out, sum);

  if (!options.quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "breakout merge: %zu states, %llu lines, %llu records into %s in %.2f s\n",
                 options.inputs.size(), static_cast<unsigned long long>(sum.totals.lines),
                 static_cast<unsigned long long>(sum.totals.records), options.out.c_str(), seconds);
  }
  return kExitOk;
}
