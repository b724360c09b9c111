#include "app/page_cache_release.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace {

void Release(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    const size_t n = std::strlen(e->d_name);
    if (n < 5 || std::strcmp(e->d_name + n - 5, ".html") != 0) continue;
    const int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // A page written lately may not be on disk yet: asking to drop it would
    // only start writing out a file that is about to be replaced.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= PageCacheRelease::kMinBytes &&
        std::time(nullptr) - st.st_mtime >= PageCacheRelease::kSettledSeconds) {
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    close(fd);
  }
  closedir(d);
}

}  // namespace

PageCacheRelease::PageCacheRelease(const std::string& dir) : thread_(Release, dir) {}

PageCacheRelease::~PageCacheRelease() { thread_.join(); }
