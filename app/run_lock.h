// RunLock: keeps two runs from working on the same state file or report
// directory at once. For each path it guards it holds an exclusive advisory
// lock (flock) on the lock file ".NAME.lock" beside that path (NAME being
// its last component, after symbolic links), or ".breakout.lock" inside a
// directory that is locked from inside, from Lock until Release or its end. A run that holds the
// lock may read, write and replace the path; every other run that wants it waits, or gives up at
// once.
//
// Lock files are removed on release; one that a killed run left behind is
// taken over by the next run, since the system drops a dead process's locks.
// Locks are taken in one order that every run shares, so runs that guard
// the same paths never wait for each other in a circle. Not thread-safe.
#ifndef BREAKOUT_APP_RUN_LOCK_H_
#define BREAKOUT_APP_RUN_LOCK_H_

#include <functional>
#include <string>
#include <vector>

struct LockTarget {
  std::string path;           // a state file or a report directory; may not exist yet
  bool make_parents = false;  // create the directories above it that are missing
  // The lock file goes inside `path`, an existing directory, not beside it
  // (for a directory whose parent may not be written). Every run on one
  // path must choose alike.
  bool inside = false;
};

struct LockWaiting {
  bool wait = true;  // false: fail at once when another run holds a lock
  // Called once, before the first wait, with the path another run holds.
  std::function<void(const std::string& path)> on_wait;
};

class RunLock {
 public:
  RunLock() = default;
  ~RunLock() { Release(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Locks every target. False, with one line naming the path in *error and
  // nothing held, when a lock file cannot be made there or (without
  // waiting) another run holds one, e.g. "state.bin: in use by another run".
  // Directories made for make_parents are removed again on failure.
  bool Lock(const std::vector<LockTarget>& targets, const LockWaiting& waiting, std::string* error);

  // Removes the lock files and lets go of the locks; then removes the
  // directories made for make_parents that are left empty.
  void Release();

  // The lock file that guards `path`, as Lock would use it now.
  static std::string LockFileFor(const std::string& path, bool inside = false);

 private:
  struct Held {
    std::string lock_file;
    int fd;
  };
  std::vector<Held> held_;
  std::vector<std::string> made_dirs_;  // in the order they were made
};

#endif  // BREAKOUT_APP_RUN_LOCK_H_
