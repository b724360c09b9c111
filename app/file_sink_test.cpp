#include "app/file_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string TempPath(const char* name) {
  return ::testing::TempDir() + "file_sink_" + std::to_string(getpid()) + "_" + name;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Small writes, a write larger than the buffer and single characters all
// arrive in order; the last byte is tracked across buffer drains.
TEST(FileSinkTest, WritesEverythingInOrder) {
  const std::string path = TempPath("order");
  unlink(path.c_str());
  FileSink sink;
  int err = 0;
  ASSERT_TRUE(sink.Create(path, &err));
  EXPECT_EQ(sink.last_byte(), -1);
  std::string expected;
  const std::string big(FileSink::kBufferSize + 123, 'b');
  for (int i = 0; i < 3; ++i) {
    sink.stream() << "line " << i << '\n';
    expected += "line " + std::to_string(i) + "\n";
    sink.stream().write(big.data(), static_cast<std::streamsize>(big.size()));
    expected += big;
    sink.stream().put('x');
    expected += 'x';
  }
  EXPECT_EQ(sink.last_byte(), 'x');
  ASSERT_TRUE(sink.Close(&err)) << err;
  EXPECT_EQ(Contents(path), expected);
  // Space reserved ahead of the writes is given back at the end.
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), expected.size());
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512,
            expected.size() + FileSink::kReserveStep / 2);
  unlink(path.c_str());
}

// A disk that fills up: in a small file (written at Close), in a large one
// made of small writes (written by the sink's thread while the page is
// still being made), and in one block larger than the buffers (written
// straight through).
TEST(FileSinkTest, ReportsAFullDiskAtClose) {
  struct Case {
    size_t size, fits, piece;
  } cases[] = {{100, 10, 100},
               {3 * FileSink::kBufferSize, FileSink::kBufferSize + 10, 4096},
               {3 * FileSink::kBufferSize, FileSink::kBufferSize + 10, 3 * FileSink::kBufferSize}};
  for (const Case& c : cases) {
    const std::string path = TempPath("full");
    unlink(path.c_str());
    FileSink sink;
    int err = 0;
    ASSERT_TRUE(sink.Create(path, &err));
    sink.FailAfter(c.fits);
    for (size_t done = 0; done < c.size; done += c.piece)
      sink.stream() << std::string(c.piece, 'a');
    EXPECT_FALSE(sink.Close(&err)) << c.size;
    EXPECT_EQ(err, ENOSPC);
    EXPECT_EQ(Contents(path), std::string(c.fits, 'a'));
    unlink(path.c_str());
  }
}

TEST(FileSinkTest, RefusesAnExistingFile) {
  const std::string path = TempPath("exists");
  { std::ofstream(path) << "old"; }
  FileSink sink;
  int err = 0;
  EXPECT_FALSE(sink.Create(path, &err));
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(Contents(path), "old");
  unlink(path.c_str());
}

}  // namespace
