#include "app/page_cache_release.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "app/cli_test_util.h"

namespace {

using cli_test::Slurp;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The old report stays exactly as it was, whatever the directory holds.
TEST(PageCacheRelease, LeavesEveryFileAsItWas) {
  cli_test::TempDir dir;
  std::string big(PageCacheRelease::kMinBytes + 4096, 'p');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  Write(dir / "DetailedBreakout.html", big);
  Write(dir / "index.html", "<p>small</p>");
  Write(dir / "notes.txt", big);
  cli_test::fs::create_directory(dir / "sub.html");
  cli_test::fs::create_symlink(dir / "DetailedBreakout.html", dir / "link.html");
  sync();
  { PageCacheRelease release(dir.path()); }
  EXPECT_TRUE(Slurp(dir / "DetailedBreakout.html") == big);
  EXPECT_EQ(Slurp(dir / "index.html"), "<p>small</p>");
  EXPECT_TRUE(Slurp(dir / "notes.txt") == big);
  EXPECT_TRUE(cli_test::fs::is_directory(dir / "sub.html"));
}

// The page cache's counts for a file; false where the kernel cannot tell.
bool Count(const std::string& path, PageCacheRelease::PageCounts* counts) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool known = fd >= 0 && PageCacheRelease::CountPages(fd, counts);
  if (fd >= 0) close(fd);
  return known;
}

// A page that is on disk is let go of however new it is; one whose bytes
// are not on disk yet keeps them, and is not sent to the disk either.
TEST(PageCacheRelease, DropsOnlyPagesThatAreOnDisk) {
  cli_test::TempDir dir;
  struct statfs fs_info;
  ASSERT_EQ(statfs(dir.path().c_str(), &fs_info), 0);
  if (fs_info.f_type == 0x01021994) GTEST_SKIP() << "tmpfs keeps every page it holds";
  const std::string big(PageCacheRelease::kMinBytes + 4096, 'q');
  Write(dir / "written.html", big);
  const int fd = open((dir / "written.html").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fsync(fd), 0);
  close(fd);
  Write(dir / "unwritten.html", big);

  PageCacheRelease::PageCounts written, unwritten;
  if (!Count(dir / "written.html", &written))
    GTEST_SKIP() << "the kernel does not count cached pages";
  ASSERT_TRUE(Count(dir / "unwritten.html", &unwritten));
  ASSERT_GT(written.cached, 0u);
  ASSERT_GT(unwritten.dirty, 0u);

  { PageCacheRelease release(dir.path()); }
  PageCacheRelease::PageCounts after;
  ASSERT_TRUE(Count(dir / "written.html", &after));
  EXPECT_LT(after.cached, written.cached / 4);
  ASSERT_TRUE(Count(dir / "unwritten.html", &after));
  EXPECT_GE(after.dirty, unwritten.dirty / 2);
  EXPECT_TRUE(Slurp(dir / "written.html") == big);
  EXPECT_TRUE(Slurp(dir / "unwritten.html") == big);
}

TEST(PageCacheRelease, NoDirectoryIsNothingToDo) {
  cli_test::TempDir dir;
  Write(dir / "file", "x");
  { PageCacheRelease release(dir / "missing"); }
  { PageCacheRelease release(dir / "file"); }
  EXPECT_EQ(Slurp(dir / "file"), "x");
}

}  // namespace
