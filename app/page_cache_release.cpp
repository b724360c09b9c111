#include "app/page_cache_release.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace {

// The page cache's counts for a file, as the kernel (Linux 6.5 and later)
// reports them; the C library may not declare the call yet. Its number is
// 451 on the architectures below; elsewhere the age rule is used.
#if defined(__linux__) && !defined(SYS_cachestat) &&                                         \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
     defined(__riscv))
#define SYS_cachestat 451
#endif
struct CacheRange {
  uint64_t offset, length;  // length 0: to the end of the file
};
struct CacheCounts {
  uint64_t cached, dirty, writeback, evicted, recently_evicted;
};

// Whether every cached page of the file is on disk: from the kernel where
// it can tell, else from the file's age.
bool WrittenOut(int fd, const struct stat& st) {
  PageCacheRelease::PageCounts pages;
  if (PageCacheRelease::CountPages(fd, &pages)) return pages.dirty == 0 && pages.writeback == 0;
  return std::time(nullptr) - st.st_mtime >= PageCacheRelease::kSettledSeconds;
}

// The .html files directly in `dir` of at least `min_bytes`, and every one
// in a directory of pages ("NAME.days") there: a large report's pages are
// many small files.
void Release(const std::string& dir, int64_t min_bytes) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    const size_t n = std::strlen(e->d_name);
    if (n > 5 && std::strcmp(e->d_name + n - 5, ".days") == 0 && min_bytes > 0) {
      Release(dir + "/" + e->d_name, 0);
      continue;
    }
    if (n < 5 || std::strcmp(e->d_name + n - 5, ".html") != 0) continue;
    const int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= min_bytes &&
        WrittenOut(fd, st)) {
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    }
    close(fd);
  }
  closedir(d);
}

void ReleaseReport(const std::string& dir) { Release(dir, PageCacheRelease::kMinBytes); }

}  // namespace

bool PageCacheRelease::CountPages(int fd, PageCounts* counts) {
#if defined(SYS_cachestat)
  CacheRange range{0, 0};
  CacheCounts c{};
  if (syscall(SYS_cachestat, fd, &range, &c, 0) == 0) {
    counts->cached = c.cached;
    counts->dirty = c.dirty;
    counts->writeback = c.writeback;
    return true;
  }
#else
  (void)fd;
  (void)counts;
#endif
  return false;
}

PageCacheRelease::PageCacheRelease(const std::string& dir) : thread_(ReleaseReport, dir) {}

PageCacheRelease::~PageCacheRelease() { thread_.join(); }
