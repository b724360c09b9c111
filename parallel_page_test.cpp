#include "parallel_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

// Piece i: its number, then a run of letters whose length depends on i;
// pieces in `big` are much longer than a piece may hold.
std::string PieceText(size_t i, const std::vector<size_t>& big) {
  size_t n = 1 + (i * 7919) % 70000;
  for (size_t b : big) {
    if (b == i) n = ParallelPage::kHeldBytes * 2 + 12345;
  }
  std::string text = "[" + std::to_string(i) + "]";
  text.append(n, static_cast<char>('a' + i % 26));
  return text;
}

// A stream that remembers every byte and the largest single write.
class Recorder : public std::streambuf {
 public:
  std::string bytes;
  size_t largest_write = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    bytes.append(s, static_cast<size_t>(n));
    largest_write = std::max(largest_write, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      bytes.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
};

TEST(ParallelPage, PiecesArriveWholeAndInOrder) {
  struct Case {
    size_t pieces;
    int threads;
    std::vector<size_t> big;
  } cases[] = {
      {0, 4, {}},
      {1, 4, {}},
      {1, 4, {0}},
      {5, 1, {2}},
      {2, 2, {}},
      {300, 4, {}},
      {60, 3, {0, 1, 17, 59}},
      {40, 8, {5, 6, 7}},
  };
  for (const Case& c : cases) {
    std::string expected;
    for (size_t i = 0; i < c.pieces; ++i) expected += PieceText(i, c.big);
    std::vector<std::atomic<int>> calls(c.pieces);
    Recorder recorder;
    std::ostream out(&recorder);
    ParallelPage::Write(out, c.pieces, c.threads, [&](size_t i, PageBuffer& page) {
      ++calls[i];
      // In a few appends, as a page is made.
      const std::string text = PieceText(i, c.big);
      for (size_t at = 0; at < text.size(); at += 1000)
        page.Append(std::string_view(text).substr(at, 1000));
    });
    EXPECT_TRUE(recorder.bytes == expected) << c.pieces << " pieces on " << c.threads << " threads";
    for (size_t i = 0; i < c.pieces; ++i) EXPECT_EQ(calls[i], 1) << "piece " << i;
    // A piece that outgrows what may be held reaches the stream in parts.
    EXPECT_LE(recorder.largest_write, ParallelPage::kHeldBytes);
  }
}

TEST(ParallelPage, DefaultThreadsIsAFew) {
  EXPECT_GE(ParallelPage::DefaultThreads(), 1);
  EXPECT_LE(ParallelPage::DefaultThreads(), 8);
  EXPECT_LE(ParallelPage::DefaultThreads(),
            std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
}

}  // namespace
