#include "app/page_cache_release.h"

#include <gtest/gtest.h>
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

TEST(PageCacheRelease, NoDirectoryIsNothingToDo) {
  cli_test::TempDir dir;
  Write(dir / "file", "x");
  { PageCacheRelease release(dir / "missing"); }
  { PageCacheRelease release(dir / "file"); }
  EXPECT_EQ(Slurp(dir / "file"), "x");
}

}  // namespace
