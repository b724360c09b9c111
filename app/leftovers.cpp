/*
 * Deletes temporary entries whose names carry the id of a process that no longer exists. The scan
 * only collects matching names, and removal starts once the directory is closed. Errors are
 * dropped, so a failed removal leaves the entry in place.
 */
#include "app/leftovers.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

void RemovePath(const std::string& path, int depth) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path.c_str());
    return;
  }
  if (depth > 0) {
    if (DIR* d = opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.push_back(e->d_name);
      }
      closedir(d);
      for (const std::string& name : names) RemovePath(path + "/" + name, depth - 1);
    }
  }
  // Fails while the directory still has entries, so whatever lies below the depth limit stays.
  rmdir(path.c_str());
}

namespace {

// The process id that `name` carries right after `prefix`, or 0.
pid_t PidAfter(const char* name, const std::string& prefix) {
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return 0;
  const char* p = name + prefix.size();
  long long pid = 0;
  int digits = 0;
  // Ten digits are enough for 2147483647, the largest id accepted; an eleventh makes the result 0.
  for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits) pid = pid * 10 + (*p - '0');
  if (digits == 0 || (*p >= '0' && *p <= '9') || pid <= 0 || pid > 0x7fffffff) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

void RemoveLeftovers(const std::string& dir, const std::string& prefix) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    const pid_t pid = PidAfter(e->d_name, prefix);
    if (pid == 0 || pid == getpid()) continue;
    // Signal 0 only tests for existence; EPERM means the process exists under another user.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    stale.push_back(e->d_name);
  }
  closedir(d);
  // For "/" the base is empty, giving "/name" rather than "//name".
  const std::string base = dir.empty() ? "." : (dir == "/" ? "" : dir);
  for (const std::string& name : stale) RemovePath(base + "/" + name, 2);
}
