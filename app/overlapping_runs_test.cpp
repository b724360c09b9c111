// Runs that overlap on one state file or one report directory (cron jobs
// that run long): one waits for the other, or with --no-wait gives up at
// once and changes nothing; either way every line is counted once and the
// report shows the state that was saved.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/cli_test_util.h"
#include "app/run_lock.h"

namespace {

using cli_test::Lines;
using cli_test::Result;
using cli_test::Slurp;
using cli_test::Snapshot;
using cli_test::TempDir;

const char* const kPlugins[] = {"PathBreakout", "DetailedBreakout"};

class OverlappingRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(cli_test::Genlog({"--lines", "3000", "--seed", "11", "-o", dir_ / "a.log"}))
        << "genlog.py failed (BREAKOUT_SOURCE_DIR=" << cli_test::SourceDir() << ")";
    ASSERT_TRUE(cli_test::Genlog({"--lines", "2000", "--seed", "12", "--start",
                                  "2026-04-01T00:00:00+0100", "-o", dir_ / "b.log"}));
  }
  Result Run(const std::vector<std::string>& args) { return cli_test::Breakout(dir_.path(), args); }

  // The fragment of `plugin` from `args`; the run must succeed.
  std::string Fragment(const char* plugin, std::vector<std::string> args) {
    args.insert(args.begin(), {"--print", plugin});
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << cli_test::Describe(r);
    return r.out;
  }

  TempDir dir_;
};

// Two runs started together on one state file and one report directory,
// many times over: both succeed, the state holds each line once, and the
// report shows what the state holds.
TEST_F(OverlappingRunsTest, TwoRunsAtOnceCountEachLineOnce) {
  struct Case {
    const char* name;
    std::string first_log, second_log;
    std::string second_report;      // the second run's report directory
    std::vector<std::string> once;  // the logs, each read once
  };
  const std::vector<Case> cases = {
      {"two logs", "a.log", "b.log", "report", {"a.log", "b.log"}},
      {"the same log", "a.log", "a.log", "report", {"a.log"}},
      {"two logs, two report directories", "a.log", "b.log", "report2", {"a.log", "b.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> once;
    for (const char* plugin : kPlugins) once[plugin] = Fragment(plugin, c.once);
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      cli_test::fs::remove(dir_ / "state.bin");
      cli_test::fs::remove_all(dir_ / "report");
      cli_test::fs::remove_all(dir_ / "report2");
      Result first, second;
      std::thread other([&] {
        second = Run({"-s", "state.bin", "-o", c.second_report, c.second_log});
      });
      first = Run({"-s", "state.bin", "-o", "report", c.first_log});
      other.join();
      ASSERT_EQ(first.status, 0) << cli_test::Describe(first);
      ASSERT_EQ(second.status, 0) << cli_test::Describe(second);
      for (const char* plugin : kPlugins) {
        const std::string saved = Fragment(plugin, {"-s", "state.bin"});
        EXPECT_EQ(cli_test::FirstDifference(saved, once[plugin]), "") << plugin;
        // (With two report directories, the one written first shows less.)
        if (std::string(plugin) == "PathBreakout" && c.second_report == "report") {
          EXPECT_NE(Slurp(dir_ / "report/PathBreakout.html").find(saved), std::string::npos)
              << "the report does not show the saved state";
        }
      }
      // (The state is its file and the folder of its days.)
      std::vector<std::string> names = {"a.log", "b.log", "report", "state.bin", "state.bin.d"};
      if (c.second_report != "report") names.insert(names.begin() + 3, c.second_report);
      EXPECT_EQ(cli_test::Names(dir_.path()), names);
    }
  }
}

// While another run holds the state file or the report directory, a run
// with --no-wait exits 1 at once, before it opens a log (here a pipe that
// nothing writes to, which would hold it up), and changes nothing.
TEST_F(OverlappingRunsTest, NoWaitGivesUpAtOnceAndChangesNothing) {
  Result first = Run({"-s", "state.bin", "-o", "report", "a.log"});
  ASSERT_EQ(first.status, 0) << cli_test::Describe(first);
  ASSERT_EQ(mkfifo((dir_ / "pipe.log").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string held;  // what the other run holds
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"the state file", "state.bin", {"-s", "state.bin", "-o", "other-report"}},
      {"the report directory", "report", {"-s", "other.bin", "-o", "report"}},
      {"the state file, for --print", "state.bin", {"-s", "state.bin", "--print", "PathBreakout"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunLock other_run;
    std::string error;
    ASSERT_TRUE(other_run.Lock({{dir_ / c.held}}, LockWaiting(), &error)) << error;
    const std::string state = Slurp(dir_ / "state.bin");
    const auto report = Snapshot(dir_ / "report");
    const auto names = cli_test::Names(dir_.path());

    cli_test::Command cmd;
    cmd.cwd = dir_.path();
    cmd.args = c.args;
    cmd.args.insert(cmd.args.end(), {"--no-wait", "pipe.log"});
    cmd.timeout_ms = 20000;
    Result r = cli_test::Run(cmd);
    EXPECT_FALSE(r.timed_out) << "the run opened the log";
    EXPECT_EQ(r.status, 1) << cli_test::Describe(r);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("breakout: " + c.held + ": in use by another run", 0), 0u) << r.err;
    EXPECT_TRUE(Slurp(dir_ / "state.bin") == state) << "the state file changed";
    EXPECT_TRUE(Snapshot(dir_ / "report") == report) << "the report changed";
    EXPECT_EQ(cli_test::Names(dir_.path()), names);
  }
}

// Without --no-wait the run says once that it waits, and goes on when the
// other run is done, reading what that one saved.
TEST_F(OverlappingRunsTest, WaitingRunSaysSoOnceAndGoesOn) {
  Result first = Run({"-s", "state.bin", "-o", "report", "a.log"});
  ASSERT_EQ(first.status, 0) << cli_test::Describe(first);
  RunLock other_run;
  std::string error;
  ASSERT_TRUE(other_run.Lock({{dir_ / "state.bin"}, {dir_ / "report"}}, LockWaiting(), &error))
      << error;

  Result waited;
  std::atomic<bool> done{false};
  cli_test::Command cmd;
  cmd.cwd = dir_.path();
  cmd.args = {"-s", "state.bin", "-o", "report", "a.log", "b.log"};
  cmd.stderr_path = dir_ / "err.txt";
  std::thread run([&] {
    waited = cli_test::Run(cmd);
    done = true;
  });
  // (The report directory's lock comes first in the order locks are taken.)
  const std::string said = "breakout: waiting for another run to finish with report\n";
  for (int i = 0; i < 6000 && Slurp(cmd.stderr_path).find(said) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "the run did not wait";
  other_run.Release();
  run.join();
  ASSERT_EQ(waited.status, 0) << cli_test::Describe(waited) << Slurp(cmd.stderr_path);
  const std::string err = Slurp(cmd.stderr_path);
  EXPECT_EQ(err.rfind(said, 0), 0u) << err;
  EXPECT_EQ(err.find(said, 1), std::string::npos) << err;
  EXPECT_NE(err.find("3000 lines already read"), std::string::npos) << err;
  for (const char* plugin : kPlugins)
    EXPECT_EQ(Fragment(plugin, {"-s", "state.bin"}), Fragment(plugin, {"a.log", "b.log"}));
}

}  // namespace
