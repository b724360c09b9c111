#include "util/page_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Whether the page at p is mapped: mincore fails with ENOMEM on an address
// no mapping covers.
bool Mapped(const void* p) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) / page * page);
  unsigned char state;
  return mincore(start, page, &state) == 0 || errno != ENOMEM;
}

TEST(PageMemoryTest, LargeBlockGoesBackToTheSystemWhenFreed) {
  const size_t bytes = 8 << 20;
  const char* at;
  {
    PageBlock block(bytes);
    ASSERT_EQ(block.size(), bytes);
    std::memset(block.get(), 'x', bytes);
    at = block.get() + bytes / 2;
    EXPECT_TRUE(Mapped(at));
  }
  EXPECT_FALSE(Mapped(at));
}

TEST(PageMemoryTest, MovedBlockKeepsItsBytesAndAssignmentFreesTheOld) {
  PageBlock a(1 << 20);
  std::memset(a.get(), 'a', a.size());
  const char* old = a.get();
  PageBlock b(std::move(a));
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(a.size(), 0u);
  ASSERT_EQ(b.get(), old);
  EXPECT_EQ(b.get()[b.size() - 1], 'a');
  b = PageBlock(2 << 20);
  EXPECT_FALSE(Mapped(old));
  EXPECT_EQ(b.size(), size_t{2} << 20);
  PageBlock small(100);  // below kMinBytes: an ordinary allocation
  std::memset(small.get(), 's', small.size());
  b = std::move(small);
  EXPECT_EQ(b.size(), 100u);
  EXPECT_EQ(b.get()[99], 's');
}

// A vector grows from ordinary memory into page memory and shrinks back;
// each block goes back the way it came (a mismatch would fault or leak).
TEST(PageMemoryTest, VectorGrowsAndShrinksAcrossTheThreshold) {
  std::vector<uint64_t, PageAllocator<uint64_t>> v;
  const size_t n = 4 * page_memory::kMinBytes / sizeof(uint64_t);
  for (uint64_t i = 0; i < n; ++i) v.push_back(i * 7);
  EXPECT_GE(v.capacity() * sizeof(uint64_t), page_memory::kMinBytes);
  for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(v[i], i * 7);
  v.resize(10);
  v.shrink_to_fit();
  EXPECT_LT(v.capacity() * sizeof(uint64_t), page_memory::kMinBytes);
  EXPECT_EQ(v[9], 63u);
}

}  // namespace
