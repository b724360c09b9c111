#include "app/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/file_util.h"

namespace {

using file_util::ErrnoText;
using file_util::MakeDirs;
using file_util::SplitPath;

// Each retry means another run took and dropped the lock in between: a
// bound that only a broken system reaches.
constexpr int kMaxAttempts = 1000;

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string out = resolved;
  std::free(resolved);
  return out;
}

}  // namespace

std::string RunLock::LockFileFor(const std::string& path_in, bool inside) {
  const std::string path = WithoutTrailingSlashes(path_in);
  std::string parent, base;
  struct stat st;
  std::string resolved = ::lstat(path.c_str(), &st) == 0 ? RealPath(path) : std::string();
  if (inside) {
    const std::string& dir = resolved.empty() ? path : resolved;
    return (dir == "/" ? "" : dir) + "/.breakout.lock";
  }
  if (resolved.empty()) {
    // Not there yet (or a link to nothing): beside the name in its
    // directory, as that directory is reached.
    SplitPath(path, &parent, &base);
    const std::string real_parent = RealPath(parent);
    resolved = (real_parent.empty() ? parent : real_parent);
    resolved = (resolved == "/" ? "" : resolved) + "/" + base;
  }
  SplitPath(resolved, &parent, &base);
  if (base.empty() || base == "." || base == "..") base = "root";
  return (parent == "/" ? "" : parent) + "/." + base + ".lock";
}

bool RunLock::Lock(const std::vector<LockTarget>& targets, const LockWaiting& waiting,
                   std::string* error) {
  struct Want {
    std::string lock_file;
    std::string shown;  // the path as the caller named it, for messages
    std::string parent;
    bool make_parents;
  };
  std::vector<Want> wants;
  for (const LockTarget& t : targets) {
    Want w;
    w.shown = t.path;
    std::string base;
    SplitPath(WithoutTrailingSlashes(t.path), &w.parent, &base);
    w.make_parents = t.make_parents;
    if (w.make_parents && !MakeDirs(w.parent, &made_dirs_, error)) {
      Release();
      return false;
    }
    w.lock_file = LockFileFor(t.path, t.inside);
    wants.push_back(std::move(w));
  }
  std::sort(wants.begin(), wants.end(),
            [](const Want& a, const Want& b) { return a.lock_file < b.lock_file; });
  wants.erase(std::unique(wants.begin(), wants.end(),
                          [](const Want& a, const Want& b) { return a.lock_file == b.lock_file; }),
              wants.end());

  bool said_waiting = false;
  auto fail = [this, error](const std::string& message) {
    *error = message;
    Release();
    return false;
  };
  for (const Want& w : wants) {
    bool locked = false;
    for (int attempt = 0; attempt < kMaxAttempts && !locked; ++attempt) {
      const int fd = ::open(w.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0) {
        const int err = errno;
        // A directory made for this run may have been removed by another
        // run that made it too and has finished.
        if (err == ENOENT && w.make_parents && MakeDirs(w.parent, &made_dirs_, error)) continue;
        return fail(w.shown + ": cannot make the lock file " + w.lock_file + ": " + ErrnoText(err));
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
          const int err = errno;
          ::close(fd);
          return fail(w.shown + ": cannot lock " + w.lock_file + ": " + ErrnoText(err));
        }
        if (!waiting.wait) {
          ::close(fd);
          return fail(w.shown + ": in use by another run (it holds " + w.lock_file + ")");
        }
        if (!said_waiting && waiting.on_wait) waiting.on_wait(w.shown);
        said_waiting = true;
        while (::flock(fd, LOCK_EX) != 0) {
          if (errno == EINTR) continue;
          const int err = errno;
          ::close(fd);
          return fail(w.shown + ": cannot lock " + w.lock_file + ": " + ErrnoText(err));
        }
      }
      // The run that held the lock may have removed the file before it let
      // go: a lock on a file no longer there guards nothing, so try again.
      struct stat by_fd, by_name;
      if (::fstat(fd, &by_fd) == 0 && ::lstat(w.lock_file.c_str(), &by_name) == 0 &&
          by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino) {
        held_.push_back(Held{w.lock_file, fd});
        locked = true;
      } else {
        ::close(fd);
      }
    }
    if (!locked) return fail(w.shown + ": cannot lock " + w.lock_file + ": it keeps changing");
  }
  return true;
}

void RunLock::Release() {
  // The file goes while the lock is still held: whoever waits on it then
  // finds it gone, and locks the next one.
  for (auto h = held_.rbegin(); h != held_.rend(); ++h) {
    ::unlink(h->lock_file.c_str());
    ::close(h->fd);
  }
  held_.clear();
  for (auto d = made_dirs_.rbegin(); d != made_dirs_.rend(); ++d) ::rmdir(d->c_str());
  made_dirs_.clear();
}
