// The saved state survives whatever stops a run: a SIGKILL at any moment,
// a disk that fills up while the state or the report is written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "app/cli_test_util.h"
#include "app/state_file.h"

namespace {

using cli_test::Result;
using cli_test::Slurp;
using cli_test::Spit;
using cli_test::TempDir;

// Two generated logs: one read before the run under test, one read by it.
class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(cli_test::Genlog({"--lines", "10000", "--seed", "8", "-o", dir_ / "a.log"}));
    ASSERT_TRUE(cli_test::Genlog({"--lines", "50000", "--seed", "9", "--start",
                                  "2026-04-01T00:00:00+0100", "-o", dir_ / "b.log"}));
    Result r = Run({"-s", "state.bin", "-o", "report", "a.log"});
    ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
    before_state_ = Slurp(dir_ / "state.bin");
  }

  Result Run(const std::vector<std::string>& args) { return cli_test::Breakout(dir_.path(), args); }

  // The PathBreakout fragment of the saved state; the run must succeed.
  std::string SavedFragment(const std::string& state) {
    Result r = Run({"-s", state, "--print", "PathBreakout"});
    EXPECT_EQ(r.status, 0) << cli_test::Describe(r);
    return r.out;
  }

  TempDir dir_;
  std::string before_state_;
};

// Killed at random moments of a run, the state file is the one from before
// the run or the one from after it, never anything else.
TEST_F(CrashTest, KilledRunLeavesTheOldOrTheNewState) {
  const std::string before = SavedFragment("state.bin");
  ASSERT_TRUE(Spit(dir_ / "state.bin", before_state_));
  Result full = Run({"-s", "state.bin", "-o", "report", "b.log"});
  ASSERT_EQ(full.status, 0) << cli_test::Describe(full);
  const std::string after = SavedFragment("state.bin");
  ASSERT_NE(before, after);

  const unsigned seed = std::random_device()();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> delay(0, static_cast<int64_t>(full.seconds * 1.1e6));
  int old_state = 0, new_state = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(Spit(dir_ / "state.bin", before_state_));
    cli_test::Command c;
    c.cwd = dir_.path();
    c.args = {"-s", "state.bin", "-o", "report", "b.log"};
    c.kill_after_us = delay(rng);
    Result killed = cli_test::Run(c);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " +
                 std::to_string(c.kill_after_us) + " us");
    ASSERT_TRUE(killed.signal == SIGKILL || killed.status == 0) << cli_test::Describe(killed);
    const std::string now = SavedFragment("state.bin");
    if (now == before) {
      ++old_state;
    } else {
      EXPECT_EQ(cli_test::FirstDifference(now, after), "") << "neither the old nor the new state";
      ++new_state;
    }
  }
  std::printf("seed %u: %d runs left the old state, %d the new one\n", seed, old_state, new_state);

  // What the killed runs left behind does not stop a later run.
  ASSERT_TRUE(Spit(dir_ / "state.bin", before_state_));
  Result again = Run({"-s", "state.bin", "-o", "report", "b.log"});
  ASSERT_EQ(again.status, 0) << cli_test::Describe(again);
  EXPECT_EQ(SavedFragment("state.bin"), after);
  EXPECT_TRUE(cli_test::fs::exists(dir_ / "report/PathBreakout.html"));
}

// The files of a report directory, index.html without its run summary.
std::map<std::string, std::string> ReportFiles(const std::string& dir) {
  std::map<std::string, std::string> files = cli_test::Snapshot(dir);
  std::string& index = files["index.html"];
  const size_t from = index.find("<table class=\"summary\">");
  const size_t to = index.find("</table>", from);
  if (from != std::string::npos && to != std::string::npos) index.erase(from, to - from);
  return files;
}

// Copies the state (its file and its days' folder) and the report.
void CopyRun(const TempDir& dir, const std::string& from, const std::string& to) {
  namespace fs = cli_test::fs;
  for (const char* name : {"state.bin", "state.bin.d", "report"}) {
    fs::remove_all(dir / (to + name));
    if (fs::exists(dir / (from + name)))
      fs::copy(dir / (from + name), dir / (to + name), fs::copy_options::recursive);
  }
}

// Killed at random moments of a rerun (reading, writing the days' pages and
// segments, saving), the state is the old one or the new one, and the
// report the next run makes from it is the one that state makes: no page
// of the killed run is kept as if it belonged to the state found.
TEST_F(CrashTest, KilledRerunLeavesTheOldOrTheNewStateAndReport) {
  ASSERT_TRUE(Spit(dir_ / "empty.log", ""));
  auto report_of = [&](const std::string& prefix) {
    Result r = Run({"-s", prefix + "state.bin", "-o", prefix + "report", "empty.log"});
    EXPECT_EQ(r.status, 0) << cli_test::Describe(r);
    return ReportFiles(dir_ / (prefix + "report"));
  };
  auto fragments = [&](const std::string& state) {
    return SavedFragment(state) + Run({"-s", state, "--print", "DetailedBreakout"}).out;
  };
  CopyRun(dir_, "", "old-");
  const std::string old_state = fragments("old-state.bin");
  const auto old_report = report_of("old-");
  Result full = Run({"-s", "state.bin", "-o", "report", "b.log"});
  ASSERT_EQ(full.status, 0) << cli_test::Describe(full);
  const std::string new_state = fragments("state.bin");
  const auto new_report = report_of("");
  ASSERT_NE(old_state, new_state);

  const unsigned seed = std::random_device()();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> delay(0, static_cast<int64_t>(full.seconds * 1.1e6));
  int olds = 0, news = 0;
  for (int i = 0; i < 25; ++i) {
    CopyRun(dir_, "old-", "");
    cli_test::Command c;
    c.cwd = dir_.path();
    c.args = {"-s", "state.bin", "-o", "report", "b.log"};
    c.kill_after_us = delay(rng);
    Result killed = cli_test::Run(c);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " +
                 std::to_string(c.kill_after_us) + " us");
    ASSERT_TRUE(killed.signal == SIGKILL || killed.status == 0) << cli_test::Describe(killed);
    const std::string now = fragments("state.bin");
    const bool is_old = now == old_state;
    EXPECT_TRUE(is_old || now == new_state) << "neither the old nor the new state";
    (is_old ? olds : news) += 1;
    const auto report = report_of("");
    EXPECT_TRUE(report == (is_old ? old_report : new_report))
        << "the report differs from the one of the " << (is_old ? "old" : "new") << " state";
  }
  std::printf("seed %u: %d runs left the old state, %d the new one\n", seed, olds, news);
}

// A run killed after it saved the state and before its report was moved
// into place leaves the report from before beside the new state; the next
// run draws again the days whose pages are not the ones saved with the
// state, here a day that grew (so its old pages are there, but out of date).
TEST_F(CrashTest, ReportFromBeforeBesideTheNewStateIsDrawnAgain) {
  namespace fs = cli_test::fs;
  const std::string b = Slurp(dir_ / "b.log");
  const size_t half = b.find('\n', b.size() / 2) + 1;
  ASSERT_TRUE(Spit(dir_ / "grown.log", b.substr(0, half)));
  Result r = Run({"-s", "state.bin", "-o", "report", "grown.log"});
  ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  fs::copy(dir_ / "report", dir_ / "before", fs::copy_options::recursive);
  ASSERT_TRUE(Spit(dir_ / "grown.log", b));
  r = Run({"-s", "state.bin", "-o", "report", "grown.log"});
  ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  const auto after = ReportFiles(dir_ / "report");

  fs::remove_all(dir_ / "report");
  fs::rename(dir_ / "before", dir_ / "report");
  ASSERT_TRUE(Spit(dir_ / "empty.log", ""));
  r = Run({"-s", "state.bin", "-o", "report", "empty.log"});
  ASSERT_EQ(r.status, 0) << cli_test::Describe(r);
  EXPECT_TRUE(ReportFiles(dir_ / "report") == after);
}

// Hidden names (temporary files and directories) in the test directory
// and the report directory.
std::vector<std::string> Leftovers(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& sub : {std::string(), std::string("report")})
    for (const std::string& name : cli_test::Names(sub.empty() ? dir.path() : dir / sub))
      if (name[0] == '.') out.push_back(sub.empty() ? name : sub + "/" + name);
  return out;
}

// The id of a process that has ended.
pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// Runs killed while they write leave temporary files behind; the next run
// that finishes clears them, so that they cannot pile up run after run.
// The leftovers are made as a killed run leaves them (a kill at a random
// moment may miss the writing), beside one of a process that still runs.
TEST_F(CrashTest, LaterRunClearsWhatKilledRunsLeft) {
  const std::string dead = std::to_string(DeadPid());
  const std::string alive = std::to_string(getppid());
  ASSERT_TRUE(Spit(dir_ / (".state.bin.tmp." + dead), before_state_.substr(0, 100)));
  ASSERT_TRUE(Spit(dir_ / (".state.bin.tmp." + alive), "in use"));
  const std::string staged = "report/.breakout-new-" + dead + "-0";
  cli_test::fs::create_directories(dir_ / (staged + "/images"));
  ASSERT_TRUE(Spit(dir_ / (staged + "/PathBreakout.html"), "<p>half"));
  ASSERT_TRUE(Spit(dir_ / (staged + "/images/T.gif"), "GIF8"));

  // Killed runs, for whatever they leave on top.
  Result full = Run({"-s", "state.bin", "-o", "report", "b.log"});
  ASSERT_EQ(full.status, 0) << cli_test::Describe(full);
  for (int tenths = 3; tenths <= 9; ++tenths) {
    ASSERT_TRUE(Spit(dir_ / "state.bin", before_state_));
    cli_test::Command c;
    c.cwd = dir_.path();
    c.args = {"-s", "state.bin", "-o", "report", "b.log"};
    c.kill_after_us = static_cast<int64_t>(full.seconds * tenths * 1e5);
    cli_test::Run(c);
  }
  ASSERT_TRUE(Spit(dir_ / "state.bin", before_state_));
  Result again = Run({"-s", "state.bin", "-o", "report", "b.log"});
  ASSERT_EQ(again.status, 0) << cli_test::Describe(again);
  EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{".state.bin.tmp." + alive});
}

// A disk that fills up (files limited in size with RLIMIT_FSIZE): the run
// fails with one line naming the file, and leaves the state file, the
// report directory and the directory beside them as they were.
TEST_F(CrashTest, FullDiskLeavesStateAndReportAsTheyWere) {
  const int64_t old_size = static_cast<int64_t>(before_state_.size());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int64_t limit;
    const char* names;
  };
  const std::vector<Case> cases = {
      {"state file, no report",
       {"-s", "state.bin", "--print", "PathBreakout", "b.log"},
       old_size,
       "state.bin"},
      {"report page", {"-s", "state.bin", "-o", "report", "b.log"}, 64 << 10, "report"},
      {"state file after the report pages",
       {"-s", "state.bin", "-o", "report", "--plugins", "PathBreakout", "b.log"},
       old_size,
       "state.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Spit(dir_ / "state.bin", before_state_));
    const auto names = cli_test::Names(dir_.path());
    const auto report = cli_test::Snapshot(dir_ / "report");
    cli_test::Command cmd;
    cmd.cwd = dir_.path();
    cmd.args = c.args;
    cmd.file_size_limit = c.limit;
    Result r = cli_test::Run(cmd);
    // (--print has written its fragment by the time the state is saved.)
    EXPECT_EQ(r.status, 1) << cli_test::Describe(r);
    ASSERT_EQ(cli_test::Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("breakout: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_TRUE(Slurp(dir_ / "state.bin") == before_state_) << "the state file changed";
    EXPECT_EQ(cli_test::Names(dir_.path()), names);
    EXPECT_TRUE(cli_test::Snapshot(dir_ / "report") == report) << "the report changed";
  }
}

// SaveStateFile failing at every step of writing: false, a message naming
// the file, the old file byte for byte, and no temporary file left.
TEST(SaveStateFileFailure, LeavesTheOldFileAndNoTemporary) {
  StateFile state;
  state.totals.lines = 10;
  state.totals.records = 9;
  state.sections.resize(2);
  state.sections[0].instance = "PathBreakout";
  state.sections[0].plugin = "PathBreakout";
  state.sections[0].plugin_version = 100;
  state.sections[0].data = std::string(5000, 'p');
  state.sections[0].logs.push_back(HeadMark("10.0.0.1 - - [10/Oct/2025:13:55:36 +0200] ..."));
  state.sections[1].instance = "DetailedBreakout";
  state.sections[1].plugin = "DetailedBreakout";
  state.sections[1].plugin_version = 101;
  state.sections[1].data = std::string(3000, 'd');
  const uint64_t size = EncodeStateFile(state).size();

  struct Case {
    const char* name;
    SaveHooks hooks;
  };
  std::vector<Case> cases;
  for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{75}, size / 2, size - 1}) {
    Case c{"fails after some bytes", SaveHooks()};
    c.hooks.fail_after_bytes = n;
    cases.push_back(c);
  }
  Case sync{"flush fails", SaveHooks()};
  sync.hooks.fail_sync = true;
  cases.push_back(sync);

  for (const Case& c : cases) {
    for (bool old_file : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(c.hooks.fail_after_bytes) +
                   (old_file ? ", replacing a file" : ", no file before"));
      TempDir dir;
      ASSERT_TRUE(dir.ok());
      const std::string path = dir / "state.bin";
      const std::string old_bytes = "the previous state";
      if (old_file) {
        ASSERT_TRUE(Spit(path, old_bytes));
      }
      std::string error;
      EXPECT_FALSE(SaveStateFile(path, state, &error, &c.hooks));
      EXPECT_NE(error.find(path), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      if (old_file) {
        EXPECT_EQ(Slurp(path), old_bytes);
        EXPECT_EQ(cli_test::Names(dir.path()), std::vector<std::string>{"state.bin"});
      } else {
        EXPECT_EQ(cli_test::Names(dir.path()), std::vector<std::string>{});
      }
    }
  }

  // And without a failure the same state is written whole.
  TempDir dir;
  std::string error;
  ASSERT_TRUE(SaveStateFile(dir / "state.bin", state, &error)) << error;
  StateFile loaded;
  bool existed = false;
  ASSERT_TRUE(LoadStateFile(dir / "state.bin", &loaded, &existed, &error)) << error;
  EXPECT_TRUE(loaded == state);
  EXPECT_EQ(cli_test::Names(dir.path()), std::vector<std::string>{"state.bin"});
}

}  // namespace
