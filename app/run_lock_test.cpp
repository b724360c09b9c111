// RunLock: one holder at a time for each guarded path, whatever names the
// path goes by; a waiter goes on once the holder lets go, and the lock files
// go with their holders.
#include "app/run_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/cli_test_util.h"

namespace {

using cli_test::Names;
using cli_test::TempDir;

LockWaiting NoWait() {
  LockWaiting w;
  w.wait = false;
  return w;
}

// Waits (a bounded while) until `flag` is set.
bool WaitFor(const std::atomic<bool>& flag) {
  for (int i = 0; i < 6000 && !flag; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag;
}

// Whether another lock on `path` could be taken now (and lets go of it).
bool Free(const std::string& path) {
  RunLock probe;
  std::string error;
  return probe.Lock({{path}}, NoWait(), &error);
}

class RunLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  TempDir dir_;
};

// Every name of one path is guarded by one lock file, so one holder shuts
// out all of them; a path's own lock taken twice in one call is one lock.
TEST_F(RunLockTest, OneHolderWhateverTheName) {
  cli_test::fs::create_directory(dir_ / "sub");
  ASSERT_TRUE(cli_test::Spit(dir_ / "state.bin", "x"));
  cli_test::fs::create_symlink(dir_ / "state.bin", dir_ / "sub/link.bin");
  const std::string path = dir_ / "state.bin";
  RunLock held;
  std::string error;
  ASSERT_TRUE(held.Lock({{path}, {dir_ / "sub/../state.bin"}}, NoWait(), &error)) << error;
  const std::string lock_file = cli_test::fs::canonical(dir_.path()).string() + "/.state.bin.lock";
  EXPECT_EQ(RunLock::LockFileFor(path), lock_file);
  for (const std::string& name :
       {path, dir_ / "sub/../state.bin", dir_ / "./state.bin", dir_ / "sub/link.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RunLock::LockFileFor(name), RunLock::LockFileFor(path));
    RunLock other;
    EXPECT_FALSE(other.Lock({{name}}, NoWait(), &error));
    EXPECT_EQ(error, name + ": in use by another run (it holds " + lock_file + ")");
  }
  EXPECT_TRUE(Free(dir_ / "other.bin"));
  held.Release();
  EXPECT_TRUE(Free(path));
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"state.bin", "sub"}));
}

// A lock that cannot be had in full holds none of its paths, and removes
// the directories it made for them; a lock file a killed holder left is
// taken over and removed.
TEST_F(RunLockTest, FailedLockHoldsNothingAndLeftoverFilesAreTakenOver) {
  const std::string report = dir_ / "new/reports/site";
  RunLock held;
  std::string error;
  ASSERT_TRUE(held.Lock({{dir_ / "state.bin"}}, NoWait(), &error)) << error;
  RunLock both;
  EXPECT_FALSE(both.Lock({{report, true}, {dir_ / "state.bin"}}, NoWait(), &error));
  EXPECT_FALSE(cli_test::fs::exists(dir_ / "new"));
  held.Release();

  ASSERT_TRUE(cli_test::Spit(dir_ / ".state.bin.lock", ""));  // as a killed run leaves it
  ASSERT_TRUE(both.Lock({{report, true}, {dir_ / "state.bin"}}, NoWait(), &error)) << error;
  EXPECT_TRUE(cli_test::fs::exists(dir_ / "new/reports/.site.lock"));
  EXPECT_FALSE(Free(dir_ / "state.bin"));
  both.Release();
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{});
}

// A directory that is locked from inside holds its lock file there.
TEST_F(RunLockTest, InsideADirectory) {
  cli_test::fs::create_directory(dir_ / "report");
  RunLock held;
  std::string error;
  ASSERT_TRUE(held.Lock({{dir_ / "report/", false, true}}, NoWait(), &error)) << error;
  EXPECT_EQ(Names(dir_ / "report"), std::vector<std::string>{".breakout.lock"});
  RunLock other;
  EXPECT_FALSE(other.Lock({{dir_ / "report", false, true}}, NoWait(), &error));
  held.Release();
  EXPECT_EQ(Names(dir_ / "report"), std::vector<std::string>{});
}

// A waiter says so once and goes on when the holder lets go, and then holds
// the lock alone: a third run, starting then, is shut out (the file the
// waiter waited on was removed by the holder; it locks a new one).
TEST_F(RunLockTest, WaiterGoesOnAloneAfterTheHolder) {
  const std::string path = dir_ / "state.bin";
  const std::string report = dir_ / "report";
  RunLock first;
  std::string error;
  ASSERT_TRUE(first.Lock({{path}}, NoWait(), &error)) << error;

  RunLock second;
  std::atomic<bool> waiting{false}, locked{false};
  std::vector<std::string> said;
  std::thread waiter([&] {
    LockWaiting w;
    w.on_wait = [&](const std::string& p) {
      said.push_back(p);
      waiting = true;
    };
    std::string e;
    EXPECT_TRUE(second.Lock({{report}, {path}}, w, &e)) << e;
    locked = true;
  });
  ASSERT_TRUE(WaitFor(waiting));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(locked);
  first.Release();
  ASSERT_TRUE(WaitFor(locked));
  waiter.join();
  EXPECT_EQ(said, std::vector<std::string>{path});

  RunLock third;
  EXPECT_FALSE(third.Lock({{path}}, NoWait(), &error));
  EXPECT_FALSE(third.Lock({{report}}, NoWait(), &error));
  second.Release();
  EXPECT_TRUE(Free(path));
}

// Two runs that guard the same two paths, named in either order, take them
// in the same order and never wait for each other in a circle: both go on
// through many rounds (each in a process of its own, stopped if stuck).
TEST_F(RunLockTest, NoCircleOfWaiters) {
  const std::string a = dir_ / "state.bin", b = dir_ / "report";
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      for (int round = 0; round < 300; ++round) {
        RunLock lock;
        std::string error;
        if (!lock.Lock(
                i == 0 ? std::vector<LockTarget>{{a}, {b}} : std::vector<LockTarget>{{b}, {a}},
                LockWaiting(), &error))
          _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = -1;
    for (int i = 0; i < 3000 && waitpid(child, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(child, &status, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "stuck waiting";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
