// Runs that build on a saved state: every record is counted once, however
// the logs are split over runs, re-read, grown, rotated or compressed, and
// whichever reports take part in a run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "app/cli_test_util.h"

namespace {

using cli_test::Result;
using cli_test::Slurp;
using cli_test::Spit;
using cli_test::TempDir;

typedef std::map<std::string, std::string> Fragments;  // report name -> --print output

const char* const kPlugins[] = {"PathBreakout", "DetailedBreakout"};

// The first `n` lines of `text`.
std::string Head(const std::string& text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) return text;
    pos = end + 1;
  }
  return text.substr(0, pos);
}

// Both hold the same reports with the same fragments.
::testing::AssertionResult Same(const Fragments& got, const Fragments& want) {
  for (const auto& w : want) {
    auto g = got.find(w.first);
    if (g == got.end()) return ::testing::AssertionFailure() << "no report " << w.first;
    if (g->second != w.second)
      return ::testing::AssertionFailure()
             << w.first << " differs: " << cli_test::FirstDifference(g->second, w.second);
  }
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "other reports";
  return ::testing::AssertionSuccess();
}

class RerunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(cli_test::Genlog(
        {"--lines", "600", "--seed", "5", "--quirks", "0.02", "-o", dir_ / "gen.log"}))
        << "genlog.py failed (BREAKOUT_SOURCE_DIR=" << cli_test::SourceDir() << ")";
    ASSERT_TRUE(cli_test::Genlog({"--lines", "300", "--seed", "6", "--start",
                                  "2026-04-01T00:00:00+0100", "-o", dir_ / "other.log"}));
    log_ = Slurp(dir_ / "gen.log");
    other_ = Slurp(dir_ / "other.log");
    ASSERT_GT(log_.size(), 3 * 4096u);
  }

  Result Run(const std::vector<std::string>& args) { return cli_test::Breakout(dir_.path(), args); }

  // A run that reads `logs` into the state file.
  void Feed(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"-s", "state.bin", "-o", "report"};
    a.insert(a.end(), args.begin(), args.end());
    Result r = Run(a);
    ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
    last_err_ = r.err;
  }

  // Each report's fragment from `args` (logs, options).
  Fragments Print(const std::vector<std::string>& args,
                  const std::vector<std::string>& names = {kPlugins[0], kPlugins[1]}) {
    Fragments out;
    for (const std::string& name : names) {
      std::vector<std::string> a = {"--print", name};
      a.insert(a.end(), args.begin(), args.end());
      Result r = Run(a);
      EXPECT_EQ(r.status, 0) << cli_test::Describe(r);
      out[name] = r.out;
    }
    return out;
  }

  // The fragments that the saved state alone gives.
  Fragments Saved(const std::vector<std::string>& more = {},
                  const std::vector<std::string>& names = {kPlugins[0], kPlugins[1]}) {
    std::vector<std::string> a = {"-s", "state.bin"};
    a.insert(a.end(), more.begin(), more.end());
    return Print(a, names);
  }

  TempDir dir_;
  std::string log_, other_;
  std::string last_err_;
};

// Two halves in two runs count as the whole log in one.
TEST_F(RerunTest, HalvesInTwoRunsEqualOneRun) {
  const std::string first = Head(log_, 300);
  ASSERT_TRUE(Spit(dir_ / "a.log", first));
  ASSERT_TRUE(Spit(dir_ / "b.log", log_.substr(first.size())));
  Feed({"a.log"});
  Feed({"b.log"});
  EXPECT_TRUE(Same(Saved(), Print({"gen.log"})));
}

// A run with fewer reports keeps the state of the others, and a later run
// with all of them gives each only what it has not seen.
TEST_F(RerunTest, RunWithFewerReportsKeepsTheOthers) {
  Feed({"gen.log"});
  Feed({"--plugins", "PathBreakout", "other.log"});
  const Fragments both = Print({"gen.log", "other.log"});
  const Fragments gen_only = Print({"gen.log"});
  Fragments saved = Saved();
  EXPECT_EQ(cli_test::FirstDifference(saved["PathBreakout"], both.at("PathBreakout")), "");
  EXPECT_EQ(cli_test::FirstDifference(saved["DetailedBreakout"], gen_only.at("DetailedBreakout")),
            "");

  Feed({"other.log"});
  EXPECT_TRUE(Same(Saved(), both));
}

TEST_F(RerunTest, SameLogTwiceAddsNothing) {
  Feed({"gen.log"});
  const Fragments once = Saved();
  Feed({"gen.log"});
  EXPECT_NE(last_err_.find("600 lines already read"), std::string::npos) << last_err_;
  EXPECT_TRUE(Same(Saved(), once));
}

// A log read, grown and read again counts as the grown log read once: also
// when it was shorter than the bytes that identify a log at the first run,
// and when the first run met a line half written.
TEST_F(RerunTest, GrownLogAddsOnlyWhatWasAppended) {
  struct Case {
    const char* name;
    size_t first_bytes;
  };
  const std::vector<Case> cases = {
      {"three lines", Head(log_, 3).size()},
      {"half the lines", Head(log_, 300).size()},
      {"a line half written", Head(log_, 300).size() + 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli_test::fs::remove(dir_ / "state.bin");
    ASSERT_TRUE(Spit(dir_ / "access.log", log_.substr(0, c.first_bytes)));
    Feed({"access.log"});
    ASSERT_TRUE(cli_test::Append(dir_ / "access.log", log_.substr(c.first_bytes)));
    Feed({"access.log"});
    EXPECT_TRUE(Same(Saved(), Print({"gen.log"})));
  }
}

// A log longer than the reader's first block, read and then grown: the run
// after reads only what was appended and numbers its lines on from the
// saved count.
TEST_F(RerunTest, GrownLongLogNumbersTheNewLinesOn) {
  std::string big;
  for (int i = 0; i < 8; ++i) big += log_;
  ASSERT_GT(big.size(), 1u << 20);
  const std::string appended = "not a log line\n" + Head(other_, 5);
  ASSERT_TRUE(Spit(dir_ / "access.log", big));
  Feed({"access.log"});
  ASSERT_TRUE(cli_test::Append(dir_ / "access.log", appended));
  Feed({"access.log"});
  EXPECT_NE(last_err_.find("breakout: 6 lines, 5 records"), std::string::npos) << last_err_;
  EXPECT_NE(last_err_.find("(first: access.log:4801)"), std::string::npos) << last_err_;
  EXPECT_NE(last_err_.find("4800 lines already read"), std::string::npos) << last_err_;
  ASSERT_TRUE(Spit(dir_ / "whole.log", big + appended));
  EXPECT_TRUE(Same(Saved(), Print({"whole.log"})));
}

// A run on a saved state holds that state's bytes about twice (as read, and
// as saved anew) beside the reports it loads from them, not once more for
// every step between (which took six times the file's size).
TEST_F(RerunTest, SavedStateIsNotCopiedOverAndOver) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
  ASSERT_TRUE(cli_test::Genlog({"--lines", "100000", "--seed", "8", "-o", dir_ / "big.log"}));
  ASSERT_TRUE(Spit(dir_ / "empty.log", ""));
  Feed({"big.log"});
  // The state file and the days' segments beside it.
  uint64_t state_bytes = cli_test::fs::file_size(dir_ / "state.bin");
  if (cli_test::fs::exists(dir_ / "state.bin.d"))
    for (const auto& segment : cli_test::fs::directory_iterator(dir_ / "state.bin.d"))
      state_bytes += cli_test::fs::file_size(segment.path());
  const uint64_t state_kb = state_bytes / 1024;
  ASSERT_GT(state_kb, 8 * 1024u);
  auto peak_kb = [&](const std::vector<std::string>& args) {
    cli_test::Command cmd;
    cmd.cwd = dir_.path();
    cmd.args = args;
    cmd.peak_memory = true;
    const Result r = cli_test::Run(cmd);
    EXPECT_EQ(r.status, 0) << cli_test::Describe(r);
    return r.max_rss_kb;
  };
  const long baseline_kb = peak_kb({"--print", "PathBreakout", "empty.log"});
  const long rerun_kb = peak_kb({"-s", "state.bin", "--print", "PathBreakout", "big.log"});
  ASSERT_GT(baseline_kb, 0);
  EXPECT_LT(rerun_kb - baseline_kb, static_cast<long>(4 * state_kb))
      << "peak memory in KiB; the state file holds " << state_kb << " KiB";
}

// A log replaced by another one under the same name is read from its start,
// whether the new one is shorter or longer than what was read of the old.
TEST_F(RerunTest, RotatedLogIsReadWhole) {
  struct Case {
    const char* name;
    std::string old_log, new_log;
  };
  const std::vector<Case> cases = {
      {"shorter", log_, other_},
      {"longer", other_, log_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli_test::fs::remove(dir_ / "state.bin");
    ASSERT_TRUE(Spit(dir_ / "access.log", c.old_log));
    Feed({"access.log"});
    ASSERT_TRUE(Spit(dir_ / "access.log", c.new_log));
    Feed({"access.log"});
    ASSERT_TRUE(Spit(dir_ / "x.log", c.old_log));
    ASSERT_TRUE(Spit(dir_ / "y.log", c.new_log));
    EXPECT_TRUE(Same(Saved(), Print({"x.log", "y.log"})));
  }
}

// The compressed copy of a log that was read (in full, in part, or up to a
// line half written) adds only what was not read.
TEST_F(RerunTest, CompressedCopyOfReadLogAddsOnlyTheUnread) {
  struct Case {
    const char* name;
    size_t read_bytes;
  };
  const std::vector<Case> cases = {
      {"all of it", log_.size()},
      {"part of it", Head(log_, 250).size()},
      {"up to a line half written", Head(log_, 250).size() + 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli_test::fs::remove(dir_ / "state.bin");
    ASSERT_TRUE(Spit(dir_ / "access.log", log_.substr(0, c.read_bytes)));
    Feed({"access.log"});
    cli_test::fs::remove(dir_ / "access.log");
    ASSERT_TRUE(Spit(dir_ / "access.log.1.gz", cli_test::Gzip(log_)));
    Feed({"access.log.1.gz"});
    EXPECT_TRUE(Same(Saved(), Print({"gen.log"})));
  }
}

// A report added to the config later reads the whole log; the others
// read nothing again.
TEST_F(RerunTest, ReportAddedLaterGetsTheWholeLog) {
  ASSERT_TRUE(
      Spit(dir_ / "docs.conf",
           "[report docs]\nplugin = PathBreakout\nfilter = url=/docs/*\nCutoffValue = 0\n"));
  Feed({"gen.log"});
  Feed({"-c", "docs.conf", "gen.log"});
  const std::vector<std::string> names = {"PathBreakout", "DetailedBreakout", "docs"};
  const Fragments saved = Saved({"-c", "docs.conf"}, names);
  const Fragments once = Print({"-c", "docs.conf", "gen.log"}, names);
  EXPECT_TRUE(Same(saved, once));
  EXPECT_NE(once.at("docs").find("<a href='/docs'>"), std::string::npos) << once.at("docs");
}

// A report from the saved state alone does not write the state again (it
// takes as long as the report for a large one); a report configured anew
// does, to add its section.
TEST_F(RerunTest, ReportFromTheStateAloneLeavesItsFile) {
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat((dir_ / "state.bin").c_str(), &st), 0);
    return st.st_ino;
  };
  Feed({"gen.log"});
  const std::string saved = Slurp(dir_ / "state.bin");
  const auto before = inode();
  Feed({});
  EXPECT_EQ(inode(), before);
  EXPECT_EQ(Slurp(dir_ / "state.bin"), saved);
  EXPECT_TRUE(Same(Saved(), Print({"gen.log"})));

  ASSERT_TRUE(Spit(dir_ / "docs.conf", "[report docs]\nplugin = PathBreakout\n"));
  Feed({"-c", "docs.conf"});
  EXPECT_NE(inode(), before);
  EXPECT_NE(Slurp(dir_ / "state.bin").find("docs"), std::string::npos);
}

}  // namespace
