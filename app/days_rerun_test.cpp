// Reruns on a state kept by day: however the lines come (a grown log, a
// late line for an earlier day, a rotated log, a new log), the report is
// the one a single run over all the lines makes, and the pages of the days
// no new line falls on are the files of the report before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/cli_test_util.h"
#include "app/file_util.h"
#include "app/state_file.h"

namespace {

using cli_test::Result;
using cli_test::Slurp;
using cli_test::Spit;
using cli_test::TempDir;

typedef std::map<std::string, std::string> Files;  // path -> bytes

// The report directory's files, index.html without its run summary (which
// names the logs of the last run).
Files Report(const std::string& dir) {
  Files files = cli_test::Snapshot(dir);
  std::string& index = files["index.html"];
  const size_t from = index.find("<table class=\"summary\">");
  const size_t to = index.find("</table>", from);
  if (from != std::string::npos && to != std::string::npos) index.erase(from, to - from);
  return files;
}

::testing::AssertionResult SameReport(const Files& got, const Files& want) {
  for (const auto& w : want) {
    const auto g = got.find(w.first);
    if (g == got.end()) return ::testing::AssertionFailure() << "missing " << w.first;
    if (g->second != w.second)
      return ::testing::AssertionFailure()
             << w.first << " differs: " << cli_test::FirstDifference(g->second, w.second);
  }
  for (const auto& g : got)
    if (want.count(g.first) == 0) return ::testing::AssertionFailure() << "more: " << g.first;
  return ::testing::AssertionSuccess();
}

// Inode and modification time of every file of the days' directory.
std::map<std::string, std::pair<ino_t, int64_t>> DayFiles(const std::string& dir) {
  std::map<std::string, std::pair<ino_t, int64_t>> out;
  for (const std::string& name : cli_test::Names(dir + "/DetailedBreakout.days")) {
    struct stat st;
    if (stat((dir + "/DetailedBreakout.days/" + name).c_str(), &st) == 0)
      out[name] = {st.st_ino,
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

class DaysRerunTest : public ::testing::Test {
 protected:
  // Four pieces of a time-ordered log over five days, each crossing a
  // midnight, and a few lines of 2 March that come late.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    for (int i = 0; i < 4; ++i) {
      const std::string start = "2026-03-0" + std::to_string(i + 1) + "T23:59:10+0100";
      const std::string name = "p" + std::to_string(i + 1);
      ASSERT_TRUE(cli_test::Genlog({"--lines", "1500", "--seed", std::to_string(20 + i), "--start",
                                    start, "-o", dir_ / name}))
          << "genlog.py failed (BREAKOUT_SOURCE_DIR=" << cli_test::SourceDir() << ")";
      piece_[name] = Slurp(dir_ / name);
    }
    ASSERT_TRUE(cli_test::Genlog({"--lines", "40", "--seed", "30", "--start",
                                  "2026-03-02T12:00:00+0100", "-o", dir_ / "late"}));
    piece_["late"] = Slurp(dir_ / "late");
  }

  Result Run(const std::vector<std::string>& args) { return cli_test::Breakout(dir_.path(), args); }

  void Write(const std::string& name, const std::vector<std::string>& pieces) {
    std::string bytes;
    for (const std::string& p : pieces) bytes += piece_[p];
    ASSERT_TRUE(Spit(dir_ / name, bytes));
  }

  void RunOk(const std::vector<std::string>& args) {
    Result r = Run(args);
    ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  }

  TempDir dir_;
  std::map<std::string, std::string> piece_;
};

// Each case: the logs of the first run, then those of the rerun (a log
// named again holds what it holds then), the logs of one run over all
// the lines, and the days whose pages the rerun must leave as they were.
TEST_F(DaysRerunTest, RerunsMakeTheReportOfOneRunAndKeepUnchangedDays) {
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::string>> first, second;
    std::vector<std::string> first_logs, second_logs;
    std::vector<std::vector<std::string>> one;
    std::vector<std::string> kept_days;
  };
  const std::vector<Case> cases = {
      {"grown log",
       {{"access.log", {"p1", "p2"}}},
       {{"access.log", {"p1", "p2", "p3", "p4"}}},
       {"access.log"},
       {"access.log"},
       {{"p1", "p2", "p3", "p4"}},
       {"2026-03-01", "2026-03-02"}},
      {"late line for an earlier day",
       {{"access.log", {"p1", "p2", "p3", "p4"}}},
       {{"late.log", {"late"}}},
       {"access.log"},
       {"late.log"},
       {{"p1", "p2", "p3", "p4"}, {"late"}},
       {"2026-03-01", "2026-03-03", "2026-03-04", "2026-03-05"}},
      {"rotated log",
       {{"access.log", {"p1", "p2"}}},
       {{"access.log", {"p3", "p4"}}},
       {"access.log"},
       {"access.log"},
       {{"p1", "p2"}, {"p3", "p4"}},
       {"2026-03-01", "2026-03-02"}},
      {"new log",
       {{"a.log", {"p1", "p2"}}},
       {{"b.log", {"p3", "p4"}}},
       {"a.log"},
       {"b.log"},
       {{"p1", "p2"}, {"p3", "p4"}},
       {"2026-03-01", "2026-03-02"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli_test::fs::remove_all(dir_ / "report");
    cli_test::fs::remove_all(dir_ / "one");
    cli_test::fs::remove_all(dir_ / "state.bin.d");
    cli_test::fs::remove(dir_ / "state.bin");
    std::vector<std::string> all = {"-o", "one"};
    for (size_t i = 0; i < c.one.size(); ++i) {
      const std::string name = "all" + std::to_string(i) + ".log";
      Write(name, c.one[i]);
      all.push_back(name);
    }
    RunOk(all);

    for (const auto& log : c.first) Write(log.first, log.second);
    std::vector<std::string> args = {"-s", "state.bin", "-o", "report"};
    args.insert(args.end(), c.first_logs.begin(), c.first_logs.end());
    RunOk(args);
    const auto before = DayFiles(dir_ / "report");
    ASSERT_FALSE(before.empty());

    for (const auto& log : c.second) Write(log.first, log.second);
    args.resize(4);
    args.insert(args.end(), c.second_logs.begin(), c.second_logs.end());
    RunOk(args);
    EXPECT_TRUE(SameReport(Report(dir_ / "report"), Report(dir_ / "one")));

    const auto after = DayFiles(dir_ / "report");
    std::set<std::string> kept, rewritten;
    for (const auto& f : before) {
      const auto a = after.find(f.first);
      if (a == after.end()) continue;
      (a->second == f.second ? kept : rewritten).insert(f.first.substr(0, 10));
    }
    for (const std::string& day : c.kept_days) {
      EXPECT_TRUE(kept.count(day)) << day << " was not kept";
      EXPECT_FALSE(rewritten.count(day)) << day << " was written again";
    }
    for (const std::string& day : rewritten)
      EXPECT_EQ(std::count(c.kept_days.begin(), c.kept_days.end(), day), 0) << day;
    EXPECT_FALSE(rewritten.empty()) << "the days of the new lines were written again";
  }
}

// Pages drawn another way (a setting changed) or gone from the report are
// drawn again from the saved days, whatever the new lines.
TEST_F(DaysRerunTest, PagesDrawnOtherwiseOrMissingAreDrawnAgain) {
  Write("access.log", {"p1", "p2", "p3"});
  RunOk({"-s", "state.bin", "-o", "report", "access.log"});
  ASSERT_TRUE(Spit(dir_ / "empty.log", ""));

  RunOk({"-s", "state.bin", "-o", "report", "--set", "DetailedBreakout.ShowReferrer=false",
         "empty.log"});
  RunOk({"-o", "one", "--set", "DetailedBreakout.ShowReferrer=false", "access.log"});
  EXPECT_TRUE(SameReport(Report(dir_ / "report"), Report(dir_ / "one")));

  cli_test::fs::remove_all(dir_ / "report");
  RunOk({"-s", "state.bin", "-o", "report", "--set", "DetailedBreakout.ShowReferrer=false",
         "empty.log"});
  EXPECT_TRUE(SameReport(Report(dir_ / "report"), Report(dir_ / "one")));

  // And a run that only prints leaves no day's pages behind as kept.
  Write("more.log", {"p4"});
  RunOk({"-s", "state.bin", "--print", "PathBreakout", "more.log"});
  RunOk({"-s", "state.bin", "-o", "report", "empty.log"});
  Write("whole.log", {"p1", "p2", "p3", "p4"});
  RunOk({"-o", "one2", "whole.log"});
  EXPECT_TRUE(SameReport(Report(dir_ / "report"), Report(dir_ / "one2")));
}

// Without a state, the days a run lets go of are kept in a private folder
// until the run ends, to be read back when a late line comes (as here), and
// that folder goes with the run.
TEST_F(DaysRerunTest, RunWithoutStateLeavesNoDaysBehind) {
  Write("access.log", {"p1", "p2", "p3", "p4"});
  Write("late.log", {"late"});
  cli_test::fs::create_directory(dir_ / "tmp");
  cli_test::Command c;
  c.cwd = dir_.path();
  c.program = "/usr/bin/env";
  c.args = {"TMPDIR=" + (dir_ / "tmp"),
            cli_test::ProgramPath(),
            "-o",
            "report",
            "access.log",
            "late.log"};
  Result r = cli_test::Run(c);
  ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  EXPECT_EQ(cli_test::Names(dir_ / "tmp"), std::vector<std::string>{});
  // The late day's pages hold its late visitors: the first one's key.
  const std::string late_key = piece_["late"].substr(0, piece_["late"].find(' '));
  EXPECT_NE(Slurp(dir_ / "report/DetailedBreakout.days/2026-03-02.html").find(late_key),
            std::string::npos);
}

// A log format without times puts every hit on one day; a state of two
// halves still holds every hit.
TEST_F(DaysRerunTest, LogWithoutTimesKeepsEveryHit) {
  const std::vector<std::string> format = {"--log-format", "%h %l %u \"%r\" %>s %b"};
  auto timeless = [](std::string text) {  // each line without its " [time]"
    for (size_t at = text.find(" ["); at != std::string::npos; at = text.find(" [", at)) {
      const size_t end = text.find(']', at);
      if (end == std::string::npos) break;
      text.erase(at, end + 1 - at);
    }
    return text;
  };
  piece_["t1"] = timeless(piece_["p1"]);
  piece_["t2"] = timeless(piece_["p2"]);
  Write("first.log", {"t1"});
  Write("second.log", {"t2"});
  Write("whole.log", {"t1", "t2"});
  std::vector<std::string> args = {"-s", "state.bin", "-o", "report"};
  args.insert(args.end(), format.begin(), format.end());
  for (const char* log : {"first.log", "second.log"}) {
    std::vector<std::string> a = args;
    a.push_back(log);
    RunOk(a);
  }
  std::vector<std::string> saved = {"-s", "state.bin", "--print", "DetailedBreakout"};
  std::vector<std::string> one = {"--print", "DetailedBreakout", "whole.log"};
  saved.insert(saved.end(), format.begin(), format.end());
  one.insert(one.end(), format.begin(), format.end());
  Result a = Run(saved), b = Run(one);
  ASSERT_EQ(b.status, 0) << cli_test::Describe(b);
  EXPECT_GT(b.out.size(), 10000u);
  EXPECT_EQ(cli_test::FirstDifference(a.out, b.out), "");
}

// --print over a state kept by day writes the fragment over every day, as
// one run over all the lines prints it.
TEST_F(DaysRerunTest, PrintReadsEveryDayBack) {
  Write("a.log", {"p1", "p2"});
  Write("b.log", {"p3", "p4"});
  Write("whole.log", {"p1", "p2", "p3", "p4"});
  RunOk({"-s", "state.bin", "-o", "report", "a.log"});
  Result r = Run({"-s", "state.bin", "--print", "DetailedBreakout", "b.log"});
  ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  Result one = Run({"--print", "DetailedBreakout", "whole.log"});
  ASSERT_EQ(one.status, 0) << cli_test::Describe(one);
  EXPECT_EQ(cli_test::FirstDifference(r.out, one.out), "");
  Result again = Run({"-s", "state.bin", "--print", "DetailedBreakout"});
  EXPECT_EQ(cli_test::FirstDifference(again.out, one.out), "");
}

// A state file of format version 1, whose trails are one whole section,
// written by the program before trails were kept by day from the first
// 200 lines of testdata/day-split.log (two days): a rerun over the grown
// log loads it and makes the report and fragments of one run.
TEST_F(DaysRerunTest, StateOfTheFormerFormatLoads) {
  const std::string data = cli_test::SourceDir() + "/app/testdata/";
  const std::string old_state = Slurp(data + "state-v1.bin");
  ASSERT_EQ(old_state.substr(8, 4), std::string("\x01\0\0\0", 4)) << "format version 1";
  ASSERT_TRUE(Spit(dir_ / "state.bin", old_state));
  const std::string log = Slurp(data + "day-split.log");
  ASSERT_TRUE(Spit(dir_ / "access.log", log));

  // Merged alone, it becomes a state kept by day that prints the same.
  std::string first;
  for (size_t at = 0, n = 0; n < 200; ++n) at = log.find('\n', at) + 1, first = log.substr(0, at);
  ASSERT_TRUE(Spit(dir_ / "first.log", first));
  RunOk({"merge", "-s", "merged.state", "state.bin"});
  EXPECT_EQ(cli_test::Names(dir_ / "merged.state.d").size(), 2u);
  const Result merged = Run({"-s", "merged.state", "--print", "DetailedBreakout"});
  const Result first_run = Run({"--print", "DetailedBreakout", "first.log"});
  EXPECT_EQ(cli_test::FirstDifference(merged.out, first_run.out), "");

  RunOk({"-s", "state.bin", "-o", "report", "access.log"});
  RunOk({"-o", "one", "access.log"});
  EXPECT_TRUE(SameReport(Report(dir_ / "report"), Report(dir_ / "one")));
  for (const char* name : {"DetailedBreakout", "PathBreakout"}) {
    SCOPED_TRACE(name);
    Result saved = Run({"-s", "state.bin", "--print", name});
    Result one = Run({"--print", name, "access.log"});
    ASSERT_EQ(saved.status, 0) << cli_test::Describe(saved);
    EXPECT_EQ(cli_test::FirstDifference(saved.out, one.out), "");
  }
  EXPECT_EQ(cli_test::Names(dir_ / "state.bin.d").size(), 2u) << "one segment a day";
}

// The bytes of a saved day with its visitors in reverse order, as a store
// written in the order of its table may hold them: items are a tag byte,
// a u32 length and the payload; a day is its version, default flag and
// visitor count, then per visitor its key, hit count and three items a hit.
std::string ReversedVisitors(const std::string& day) {
  size_t at = 0;
  auto skip = [&day, &at]() {
    const uint32_t n = static_cast<unsigned char>(day[at + 1]) |
                       static_cast<unsigned char>(day[at + 2]) << 8 |
                       static_cast<unsigned char>(day[at + 3]) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(day[at + 4])) << 24;
    const size_t payload = at + 5;
    at = payload + n;
    return payload;
  };
  for (int i = 0; i < 3; ++i) skip();
  const std::string head = day.substr(0, at);
  std::vector<std::string> visitors;
  while (at < day.size()) {
    const size_t from = at;
    skip();
    const size_t count_at = skip();
    const uint32_t hits = static_cast<unsigned char>(day[count_at]) |
                          static_cast<unsigned char>(day[count_at + 1]) << 8;
    for (uint32_t h = 0; h < 3 * hits; ++h) skip();
    visitors.push_back(day.substr(from, at - from));
  }
  std::string out = head;
  for (auto v = visitors.rbegin(); v != visitors.rend(); ++v) out += *v;
  return out;
}

// A rerun that grows a saved day reads it a window of visitors at a time,
// joined with the new lines: with a visitor of more hits than a page holds
// on both sides of the rerun, and over a day saved in the order of an
// older build (which is loaded whole instead), the report is that of one
// run over all the lines.
TEST_F(DaysRerunTest, AGrownDayWithALongVisitorMakesTheReportOfOneRun) {
  auto long_visitor = [](int from, int count) {
    std::string lines;
    char line[256];
    for (int i = from; i < from + count; ++i) {
      std::snprintf(line, sizeof line,
                    "10.9.9.9 - - [02/Mar/2026:%02d:%02d:%02d +0100] \"GET /l%d/m%d/p%d.html "
                    "HTTP/1.1\" 200 %d \"http://ref.example/%d\" \"agent\"\n",
                    10 + i / 3600, i / 60 % 60, i % 60, i % 7, i % 5, i, 100 + i, i % 3);
      lines += line;
    }
    return lines;
  };
  piece_["long1"] = long_visitor(0, 2500);
  piece_["long2"] = long_visitor(2500, 2500);
  Write("whole.log", {"p1", "long1", "long2"});
  RunOk({"-o", "one", "whole.log"});
  for (const bool old_order : {false, true}) {
    SCOPED_TRACE(old_order ? "saved in the old order" : "saved in key order");
    cli_test::fs::remove_all(dir_ / "report");
    cli_test::fs::remove_all(dir_ / "state.bin.d");
    cli_test::fs::remove(dir_ / "state.bin");
    Write("access.log", {"p1", "long1"});
    RunOk({"-s", "state.bin", "-o", "report", "access.log"});
    if (old_order) {
      StateFile state;
      bool existed = false;
      ASSERT_TRUE(LoadStateFile(dir_ / "state.bin", &state, &existed).ok());
      StateSection* section = FindSection(state, "DetailedBreakout");
      ASSERT_NE(section, nullptr);
      DaySegment& grown = section->days.back();
      const std::string path = dir_ / ("state.bin.d/" + grown.file);
      const std::string reversed = ReversedVisitors(Slurp(path));
      ASSERT_EQ(reversed.size(), grown.length);
      ASSERT_NE(reversed, Slurp(path));
      ASSERT_TRUE(Spit(path, reversed));
      grown.crc = file_util::Crc32(reversed);
      ASSERT_TRUE(SaveStateFile(dir_ / "state.bin", state).ok());
    }
    Write("access.log", {"p1", "long1", "long2"});
    RunOk({"-s", "state.bin", "-o", "report", "access.log"});
    const Files report = Report(dir_ / "report");
    EXPECT_TRUE(SameReport(report, Report(dir_ / "one")));
    EXPECT_TRUE(report.count("DetailedBreakout.days/2026-03-02-t4.html")) << "several pages";
  }
}

}  // namespace
