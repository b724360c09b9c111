// PageCacheRelease: as a run starts writing its report, drops from the page
// cache what the system holds of the large pages of the report about to be
// replaced, on a thread of its own. The files themselves are left exactly
// as they are (the old report stays whole until the new one is in place);
// only their cached memory is let go of, so that the new pages are written
// into memory freed a moment ago (the cheapest there is to reuse, and none
// of the log's cached pages need make room for them), and replacing the
// old files at the end has little cached memory left to free.
#ifndef BREAKOUT_APP_PAGE_CACHE_RELEASE_H_
#define BREAKOUT_APP_PAGE_CACHE_RELEASE_H_

#include <cstdint>
#include <string>
#include <thread>

class PageCacheRelease {
 public:
  // Files smaller than this are not worth a look, outside a directory of
  // pages.
  static constexpr int64_t kMinBytes = 8 << 20;
  // A file some of whose cached pages are not on disk yet is left alone:
  // asking to drop them would only start writing out a file that is about
  // to be replaced. Where the kernel cannot tell, a file changed less than
  // this long ago counts as such.
  static constexpr int64_t kSettledSeconds = 60;

  // How many of a file's pages are cached, and of those how many are
  // dirty or being written to disk.
  struct PageCounts {
    uint64_t cached = 0, dirty = 0, writeback = 0;
  };
  // False where the kernel cannot tell (before Linux 6.5, or where the
  // call's number is not known here).
  static bool CountPages(int fd, PageCounts* counts);

  // Starts on the .html files directly in `dir` and on those of its
  // directories of pages (NAME.days/, whatever their size); nothing when
  // it is not a directory.
  explicit PageCacheRelease(const std::string& dir);
  // Waits for the thread.
  ~PageCacheRelease();
  PageCacheRelease(const PageCacheRelease&) = delete;
  PageCacheRelease& operator=(const PageCacheRelease&) = delete;

 private:
  std::thread thread_;
};

#endif  // BREAKOUT_APP_PAGE_CACHE_RELEASE_H_
