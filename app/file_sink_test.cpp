#include "app/file_sink.h"

#include <gtest/gtest.h>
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
  unlink(path.c_str());
}

TEST(FileSinkTest, ReportsAFullDiskAtClose) {
  const std::string path = TempPath("full");
  unlink(path.c_str());
  FileSink sink;
  int err = 0;
  ASSERT_TRUE(sink.Create(path, &err));
  sink.FailAfter(10);
  sink.stream() << std::string(100, 'a');
  EXPECT_FALSE(sink.Close(&err));
  EXPECT_EQ(err, ENOSPC);
  EXPECT_EQ(Contents(path), std::string(10, 'a'));
  unlink(path.c_str());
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
