// `breakout merge` end to end: a log split into shards, each run on its own
// and merged, against one run over the whole log.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "app/cli_test_util.h"
#include "app/run_lock.h"
#include "app/state_file.h"

namespace {

using namespace cli_test;

// UTC seconds of a line's "[dd/Mon/yyyy:HH:MM:SS +hhmm]", or false.
bool LineTime(const std::string& line, int64_t* out) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const size_t at = line.find('[');
  if (at == std::string::npos || line.size() < at + 28 || line[at + 27] != ']') return false;
  const std::string t = line.substr(at + 1, 26);
  const char* month = std::strstr(kMonths, t.substr(3, 3).c_str());
  if (month == nullptr || t.substr(3, 3).size() != 3 || (month - kMonths) % 3 != 0) return false;
  struct tm tm = {};
  tm.tm_mday = std::atoi(t.substr(0, 2).c_str());
  tm.tm_mon = static_cast<int>(month - kMonths) / 3;
  tm.tm_year = std::atoi(t.substr(7, 4).c_str()) - 1900;
  tm.tm_hour = std::atoi(t.substr(12, 2).c_str());
  tm.tm_min = std::atoi(t.substr(15, 2).c_str());
  tm.tm_sec = std::atoi(t.substr(18, 2).c_str());
  const int zone = std::atoi(t.substr(22, 4).c_str());
  const int minutes = (zone / 100) * 60 + zone % 100;
  *out = static_cast<int64_t>(timegm(&tm)) - (t[21] == '-' ? -minutes : minutes) * 60;
  return true;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The report directory with the index page's row of the logs read by this
// run left out: that row names the logs, which differ by design.
std::map<std::string, std::string> Report(const std::string& dir) {
  std::map<std::string, std::string> files = Snapshot(dir);
  std::string& index = files["index.html"];
  const size_t row = index.find(" read this run</th>");
  if (row != std::string::npos) {
    const size_t begin = index.rfind('\n', row) + 1;
    index.erase(begin, index.find('\n', row) + 1 - begin);
  }
  return files;
}

const char* const kReports[] = {"PathBreakout", "DetailedBreakout"};

class MergeTest : public testing::Test {
 protected:
  // The log: genlog's lines, stably sorted by time, as one server that
  // writes them in time order would have; quirky lines stay where they
  // were. Also `lines_` and their times.
  static void SetUpTestSuite() {
    dir_ = new TempDir("breakout_merge");
    ASSERT_TRUE(
        Genlog({"--lines", "3000", "--visitors", "60", "--seed", "7", "-o", *dir_ / "raw.log"}));
    std::vector<std::string> raw = Lines(Slurp(*dir_ / "raw.log"));
    std::vector<std::pair<int64_t, std::string>> keyed;
    int64_t last = 0;
    for (const std::string& line : raw) {
      LineTime(line, &last);
      keyed.emplace_back(last, line);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    lines_ = new std::vector<std::string>;
    times_ = new std::vector<int64_t>;
    for (const auto& k : keyed) {
      lines_->push_back(k.second);
      times_->push_back(k.first);
    }
    ASSERT_TRUE(Spit(*dir_ / "all.log", Join(*lines_)));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete lines_;
    delete times_;
  }

  void SetUp() override { ASSERT_TRUE(work_.ok()); }

  std::string At(const std::string& name) const { return work_ / name; }

  // Runs breakout in the work directory; the run must succeed.
  void Ok(const std::vector<std::string>& args) {
    const Result r = Breakout(work_.path(), args);
    ASSERT_EQ(r.status, 0) << Describe(r);
  }
  // --print NAME of the state (every path of the path report shown).
  std::string Print(const std::string& state, const char* name) {
    const Result r =
        Breakout(work_.path(), {"-q", "-s", state, "--set", "CutoffValue=0", "--print", name});
    EXPECT_EQ(r.status, 0) << Describe(r);
    return r.out;
  }

  // Merges the states as a left fold or as a balanced tree; the result.
  std::string MergeTree(const std::vector<std::string>& parts, bool balanced,
                        const std::string& tag) {
    int made = 0;
    std::function<std::string(size_t, size_t)> merge = [&](size_t b, size_t e) -> std::string {
      if (e - b == 1) return parts[b];
      std::string left, right;
      if (balanced) {
        left = merge(b, b + (e - b) / 2);
        right = merge(b + (e - b) / 2, e);
      } else {
        left = merge(b, e - 1);
        right = parts[e - 1];
      }
      const std::string out = At(tag + "." + std::to_string(made++) + ".state");
      Ok({"merge", "-q", "-s", out, left, right});
      return out;
    };
    return merge(0, parts.size());
  }

  // Runs each log of `shards` into a state of its own; their paths.
  std::vector<std::string> RunShards(const std::vector<std::vector<std::string>>& shards,
                                     const std::string& tag) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < shards.size(); ++i) {
      parts.push_back(At(tag + ".part" + std::to_string(i)));
      std::vector<std::string> args = {"-q", "-s", parts.back(), "--print", "PathBreakout"};
      args.insert(args.end(), shards[i].begin(), shards[i].end());
      Ok(args);
    }
    return parts;
  }

  // Writes the lines of the log for which pick(index) is `shard` into a
  // file of their own, for each of n shards.
  std::vector<std::vector<std::string>> Deal(int n, const std::function<int(size_t)>& pick,
                                             const std::string& tag) {
    std::vector<std::vector<std::string>> lines(n);
    for (size_t i = 0; i < lines_->size(); ++i) lines[pick(i)].push_back((*lines_)[i]);
    std::vector<std::vector<std::string>> shards;
    for (int s = 0; s < n; ++s) {
      const std::string path = At(tag + std::to_string(s) + ".log");
      EXPECT_TRUE(Spit(path, Join(lines[s])));
      shards.push_back({path});
    }
    return shards;
  }

  // `--range` pieces of the whole log, cut after the line that ends
  // nearest each of n - 1 even steps.
  std::vector<std::vector<std::string>> Pieces(int n) {
    const std::string all = Slurp(Log());
    std::vector<std::vector<std::string>> shards;
    size_t begin = 0;
    for (int s = 1; s <= n; ++s) {
      const size_t end = s == n ? all.size() : all.find('\n', all.size() * s / n) + 1;
      shards.push_back({"--range", std::to_string(begin) + ":" + std::to_string(end), Log()});
      begin = end;
    }
    return shards;
  }

  static std::string Log() { return *dir_ / "all.log"; }

  static TempDir* dir_;
  static std::vector<std::string>* lines_;
  static std::vector<int64_t>* times_;
  TempDir work_{"breakout_merge_run"};
};

TempDir* MergeTest::dir_ = nullptr;
std::vector<std::string>* MergeTest::lines_ = nullptr;
std::vector<int64_t>* MergeTest::times_ = nullptr;

// The visitor of a line: its first field.
std::string Visitor(const std::string& line) { return line.substr(0, line.find(' ')); }

TEST_F(MergeTest, ShardsMergedInAnyTreeGiveOneRunsReport) {
  Ok({"-q", "-s", At("whole.state"), "-o", At("whole"), Log()});
  const std::map<std::string, std::string> whole_report = Report(At("whole"));
  std::map<std::string, std::string> whole_print;
  for (const char* name : kReports) whole_print[name] = Print(At("whole.state"), name);

  // By server: line i to shard i % 3. Each visitor's hits come out in time
  // order, those of one second in the order of the shards: as one run over
  // the log sorted that way has them.
  std::vector<size_t> order(lines_->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [](size_t a, size_t b) {
    return std::make_pair((*times_)[a], a % 3) < std::make_pair((*times_)[b], b % 3);
  });
  std::vector<std::string> by_time_and_server;
  for (size_t i : order) by_time_and_server.push_back((*lines_)[i]);
  ASSERT_TRUE(Spit(At("server-order.log"), Join(by_time_and_server)));
  Ok({"-q", "-s", At("server-order.state"), At("server-order.log")});
  const std::string server_trails = Print(At("server-order.state"), "DetailedBreakout");
  ASSERT_NE(server_trails, whole_print["DetailedBreakout"]);  // ties of one second do differ

  struct Split {
    const char* what;
    std::vector<std::vector<std::string>> shards;
    bool same_trails;  // else the trails are those of server-order.log
  } splits[] = {
      {"consecutive pieces (--range)", Pieces(4), true},
      {"consecutive files",
       Deal(
           3, [n = lines_->size()](size_t i) { return static_cast<int>(i * 3 / n); }, "cons"),
       true},
      {"by visitor",
       Deal(
           3,
           [](size_t i) {
             return static_cast<int>(std::hash<std::string>()(Visitor((*lines_)[i])) % 3);
           },
           "visitor"),
       true},
      {"by server",
       Deal(
           3, [](size_t i) { return static_cast<int>(i % 3); }, "server"),
       false},
  };
  int n = 0;
  for (const Split& split : splits) {
    const std::string tag = "split" + std::to_string(n++);
    const std::vector<std::string> parts = RunShards(split.shards, tag);
    for (bool balanced : {false, true}) {
      SCOPED_TRACE(std::string(split.what) + (balanced ? ", balanced tree" : ", left fold"));
      const std::string merged = MergeTree(parts, balanced, tag + (balanced ? "b" : "l"));
      EXPECT_EQ(Print(merged, "PathBreakout"), whole_print["PathBreakout"]);
      const std::string trails = Print(merged, "DetailedBreakout");
      EXPECT_EQ(FirstDifference(
                    trails, split.same_trails ? whole_print["DetailedBreakout"] : server_trails),
                "");
      if (!split.same_trails) continue;
      const std::string report = At(tag + (balanced ? "b" : "l") + ".report");
      Ok({"-q", "-s", merged, "-o", report});
      EXPECT_EQ(Report(report), whole_report);
    }
  }
}

TEST_F(MergeTest, AMergedStateKnowsWhatItsShardsRead) {
  const std::vector<std::string> parts = RunShards(Pieces(3), "piece");
  Ok({"merge", "-q", "-s", At("merged.state"), parts[0], parts[1], parts[2]});
  Ok({"-q", "-s", At("whole.state"), Log()});

  // The whole log again adds nothing.
  Result r =
      Breakout(work_.path(), {"-s", At("merged.state"), "--print", "DetailedBreakout", Log()});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.err.find("breakout: 0 lines, 0 records"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, Print(At("whole.state"), "DetailedBreakout"));

  // A shard's own log given again adds nothing either.
  const std::vector<std::vector<std::string>> files = Deal(
      2, [](size_t i) { return static_cast<int>(i % 2); }, "server");
  const std::vector<std::string> server_parts = RunShards(files, "server");
  Ok({"merge", "-q", "-s", At("servers.state"), server_parts[0], server_parts[1]});
  r = Breakout(work_.path(), {"-s", At("servers.state"), "--print", "PathBreakout", files[1][0]});
  EXPECT_NE(r.err.find("breakout: 0 lines, 0 records"), std::string::npos) << r.err;

  // A grown log adds only what is new, as it would to the one run's state.
  const std::string more = Join({lines_->begin(), lines_->begin() + 50});
  ASSERT_TRUE(Append(Log(), more));
  for (const char* state : {"merged.state", "whole.state"}) {
    r = Breakout(work_.path(), {"-s", At(state), "-o", At(std::string(state) + ".report"), Log()});
    ASSERT_EQ(r.status, 0) << Describe(r);
    EXPECT_NE(r.err.find("breakout: 50 lines"), std::string::npos) << state << ": " << r.err;
  }
  ASSERT_TRUE(Spit(Log(), Join(*lines_)));  // as the other tests expect it
  EXPECT_EQ(Report(At("merged.state.report")), Report(At("whole.state.report")));

  // A state of only some pieces is refused for a plain run of the log, and a
  // piece that is partly read already for a --range run.
  Ok({"merge", "-q", "-s", At("gap.state"), parts[0], parts[2]});
  const std::string gap = Slurp(At("gap.state"));
  r = Breakout(work_.path(), {"-s", At("gap.state"), "-o", At("gap"), Log()});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE(r.err.find(Log() + ": bytes "), std::string::npos) << r.err;
  r = Breakout(work_.path(), {"-s", At("gap.state"), "-o", At("gap"), "--range",
                              "0:" + std::to_string(Slurp(Log()).size()), Log()});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(Slurp(At("gap.state")), gap);

  // Pieces are of plain files: a compressed log cannot be cut.
  ASSERT_TRUE(Spit(At("all.log.gz"), Gzip(Slurp(Log()))));
  r = Breakout(work_.path(), {"-s", At("gz.state"), "--range", "0:10", At("all.log.gz")});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE(r.err.find("compressed"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(At("gz.state")));
}

// An instance found in only some states is taken as it is, wherever it
// stands among the inputs.
TEST_F(MergeTest, AnInstanceInSomeStatesIsTakenAsItIs) {
  const std::vector<std::vector<std::string>> files = Deal(
      3, [](size_t i) { return static_cast<int>(i % 3); }, "server");
  Ok({"-q", "-s", At("paths0"), "--plugins", "PathBreakout", "--print", "PathBreakout",
      files[0][0]});
  Ok({"-q", "-s", At("both1"), "--print", "PathBreakout", files[1][0]});
  Ok({"-q", "-s", At("paths2"), "--plugins", "PathBreakout", "--print", "PathBreakout",
      files[2][0]});
  Ok({"merge", "-q", "-s", At("sum"), At("paths0"), At("both1"), At("paths2")});
  Ok({"-q", "-s", At("all"), files[0][0], files[1][0], files[2][0]});
  Ok({"-q", "-s", At("trails1"), "--plugins", "DetailedBreakout", files[1][0]});
  EXPECT_EQ(Print(At("sum"), "PathBreakout"), Print(At("all"), "PathBreakout"));
  EXPECT_EQ(Print(At("sum"), "DetailedBreakout"), Print(At("trails1"), "DetailedBreakout"));
  // And what it read is its own: the other shards' logs are new to it.
  const Result r =
      Breakout(work_.path(), {"-s", At("sum"), "--print", "DetailedBreakout", files[0][0]});
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.err.find("breakout: " + std::to_string(Lines(Slurp(files[0][0])).size()) + " lines"),
            std::string::npos)
      << r.err;
}

// Every input that cannot be used stops the merge with one line naming it,
// exit 1, and OUT as it was.
TEST_F(MergeTest, ABadInputChangesNothing) {
  const std::vector<std::vector<std::string>> files = Deal(
      2, [](size_t i) { return static_cast<int>(i % 2); }, "server");
  const std::vector<std::string> parts = RunShards(files, "good");
  const std::string good = Slurp(parts[1]);
  StateFile decoded;
  std::string error;
  ASSERT_TRUE(ParseStateFile(good, &decoded, &error)) << error;
  auto edited = [&](const std::function<void(StateFile*)>& edit) {
    StateFile copy = decoded;
    edit(&copy);
    return EncodeStateFile(copy);
  };
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x01;
  std::string future = good;
  future[8] = 7;

  struct Case {
    const char* what;
    std::string bytes;  // of the bad input; none: it does not exist
    bool exists;
    const char* message;
  } cases[] = {
      {"missing", "", false, "no such state file"},
      {"not a state", "PathBreakout 100\n", true, "not a breakout state file"},
      {"truncated", good.substr(0, good.size() / 2), true, "corrupt (truncated)"},
      {"corrupt", flipped, true, "corrupt (checksum mismatch)"},
      {"an unknown file version", future, true, "unsupported state file version 7"},
      {"an unknown plug-in state version",
       edited([](StateFile* s) { s->sections[0].data[5] = static_cast<char>(0xe7); }), true,
       "cannot be merged"},
      {"a plug-in's state that is damaged",
       edited([](StateFile* s) { s->sections[1].data.resize(s->sections[1].data.size() / 2); }),
       true, "cannot be merged"},
      {"one name of two plug-ins", edited([](StateFile* s) {
         s->sections[1].instance = s->sections[0].instance;
         s->sections.erase(s->sections.begin());
       }),
       true, "here but of"},
      {"an unknown plug-in", edited([](StateFile* s) {
         s->sections[0].instance = "other";
         s->sections[0].plugin = "NoSuchPlugin";
       }),
       true, "which no loaded module provides"},
      {"the same state twice", Slurp(parts[0]), true, "would count twice"},
  };
  const std::string out = At("out.state");
  ASSERT_TRUE(Spit(out, "what was there"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = At("bad.state");
    std::remove(bad.c_str());
    if (c.exists) {
      ASSERT_TRUE(Spit(bad, c.bytes));
    }
    // The days of a state kept by day are in the folder beside it.
    cli_test::fs::remove_all(bad + ".d");
    if (c.exists && cli_test::fs::exists(parts[1] + ".d"))
      cli_test::fs::copy(parts[1] + ".d", bad + ".d", cli_test::fs::copy_options::recursive);
    const std::vector<std::string> before = Names(work_.path());
    const Result r = Breakout(work_.path(), {"merge", "-s", out, parts[0], bad});
    EXPECT_EQ(r.status, 1) << Describe(r);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(out), "what was there");
    EXPECT_EQ(Names(work_.path()), before);
  }

  // OUT among the inputs, by name or as another name of the same file, and
  // a command line without OUT or inputs: usage errors.
  ASSERT_EQ(::link(parts[0].c_str(), At("link.state").c_str()), 0);
  const std::vector<std::vector<std::string>> usage = {
      {"merge", "-s", parts[0], parts[0], parts[1]},
      {"merge", "-s", At("link.state"), parts[0], parts[1]},
      {"merge", parts[0], parts[1]},
      {"merge", "-s", out},
      {"merge", "-s", out, "--bogus", parts[0]},
  };
  for (const std::vector<std::string>& args : usage) {
    const Result r = Breakout(work_.path(), args);
    EXPECT_EQ(r.status, 2) << args[2] << ": " << Describe(r);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
  EXPECT_EQ(Slurp(parts[0]), Slurp(At("link.state")));
  EXPECT_EQ(Slurp(parts[1]), good);

  // OUT held by another run: with --no-wait, exit 1 at once.
  RunLock held;
  std::string error_text;
  ASSERT_TRUE(held.Lock({LockTarget{out, false, false}}, LockWaiting(), &error_text)) << error_text;
  const Result r = Breakout(work_.path(), {"merge", "--no-wait", "-s", out, parts[0], parts[1]});
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE(r.err.find("in use by another run"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(out), "what was there");
}

// Any tree of merges over the same states in the same order gives the same
// state: the same totals and marks, the same reports.
TEST_F(MergeTest, MergeIsAssociative) {
  const std::vector<std::string> p =
      RunShards(Deal(
                    4, [](size_t i) { return static_cast<int>(i % 4); }, "s"),
                "s");
  int made = 0;
  auto merge = [&](const std::vector<std::string>& inputs) {
    const std::string out = At("m" + std::to_string(made++));
    std::vector<std::string> args = {"merge", "-q", "-s", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    Ok(args);
    return out;
  };
  const std::vector<std::string> trees = {
      merge({merge({merge({p[0], p[1]}), p[2]}), p[3]}),
      merge({merge({p[0], merge({p[1], p[2]})}), p[3]}),
      merge({merge({p[0], p[1]}), merge({p[2], p[3]})}),
      merge({p[0], merge({merge({p[1], p[2]}), p[3]})}),
      merge({p[0], merge({p[1], merge({p[2], p[3]})})}),
      merge({p[0], p[1], p[2], p[3]}),
      merge({merge({p[0], p[1], p[2]}), p[3]}),
  };
  auto contents = [&](const std::string& path) {
    StateFile state;
    bool existed = false;
    std::string error;
    EXPECT_TRUE(LoadStateFile(path, &state, &existed, &error)) << error;
    std::string out = EncodeStateFile(StateFile{state.totals, {}});
    for (const StateSection& s : state.sections) {
      out += s.instance + " " + s.plugin + " " + std::to_string(s.logs.size()) + "\n";
      out += EncodeStateFile(
          StateFile{RunTotals(), {StateSection{"", "", 0, "", s.logs, false, 0, {}}}});
    }
    for (const char* name : kReports) out += Print(path, name);
    return out;
  };
  const std::string first = contents(trees[0]);
  for (size_t i = 1; i < trees.size(); ++i)
    EXPECT_EQ(FirstDifference(contents(trees[i]), first), "") << i;
}

}  // namespace
