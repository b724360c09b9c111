// PageCacheRelease: while a run reads its logs, drops from the page cache
// what the system holds of the large pages of the report about to be
// replaced, on a thread of its own. The files themselves are left exactly
// as they are (the old report stays whole until the new one is in place);
// only the work of freeing their cached memory, which replacing them at
// the end would otherwise do while the user waits, is done early.
#ifndef BREAKOUT_APP_PAGE_CACHE_RELEASE_H_
#define BREAKOUT_APP_PAGE_CACHE_RELEASE_H_

#include <cstdint>
#include <string>
#include <thread>

class PageCacheRelease {
 public:
  // Files smaller than this are not worth a look.
  static constexpr int64_t kMinBytes = 8 << 20;
  // Nor are files changed less than this long ago (their pages may not
  // have been written out yet).
  static constexpr int64_t kSettledSeconds = 60;

  // Starts on the .html files directly in `dir`; nothing when it is not a
  // directory.
  explicit PageCacheRelease(const std::string& dir);
  // Waits for the thread.
  ~PageCacheRelease();
  PageCacheRelease(const PageCacheRelease&) = delete;
  PageCacheRelease& operator=(const PageCacheRelease&) = delete;

 private:
  std::thread thread_;
};

#endif  // BREAKOUT_APP_PAGE_CACHE_RELEASE_H_
