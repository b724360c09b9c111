#include "hit_trail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Urls(const HitTrail& trail) {
  std::vector<std::string> urls;
  for (const HitTrail::Node* n = trail.head; n; n = n->next)
    urls.emplace_back(n->data.second.first.view());
  return urls;
}

TEST(HitTrail, KeepsOrderAcrossBlocksAndSharesTexts) {
  HitArena arena;
  HitTrail a(&arena), b(&arena);
  const String url("/u"), referrer("/r");
  std::vector<std::string> expected;
  for (int i = 0; i < 20000; ++i) {  // interleaved, over many blocks
    a.Append(Date(i, 60), url, referrer);
    b.Append(Date(-i, 0), String(std::to_string(i).c_str()), String());
    expected.push_back(std::to_string(i));
  }
  EXPECT_EQ(a.count, 20000);
  EXPECT_EQ(Urls(b), expected);
  EXPECT_EQ(b.tail->data.first.seconds(), -19999);
  EXPECT_EQ(b.tail->next, nullptr);
  EXPECT_EQ(a.head->data.second.first.c_str(), url.c_str());
  EXPECT_EQ(a.head->data.second.second.c_str(), referrer.c_str());
  EXPECT_EQ(url.ShareCount(), 20001);
  EXPECT_GE(arena.BlockBytes(), 40000 * sizeof(TrailNode));

  arena.Clear();  // every node goes, and with it every share of the texts
  EXPECT_EQ(url.ShareCount(), 1);
  EXPECT_EQ(arena.BlockBytes(), 0u);
}

TEST(HitTrail, CopiesAreDeepMovesAreNot) {
  HitArena arena;
  HitTrail original(&arena);
  original.Append(Date(1, 0), String("/1"), String());
  HitTrail copy(original);
  copy.Append(Date(2, 0), String("/2"), String());
  EXPECT_EQ(Urls(original), std::vector<std::string>{"/1"});
  EXPECT_EQ(original.tail->next, nullptr);
  EXPECT_EQ(Urls(copy), (std::vector<std::string>{"/1", "/2"}));
  EXPECT_NE(copy.head, original.head);

  HitTrail assigned(&arena);
  assigned.Append(Date(3, 0), String("/3"), String());
  assigned = copy;
  assigned = assigned;
  EXPECT_EQ(Urls(assigned), (std::vector<std::string>{"/1", "/2"}));

  HitTrail moved(std::move(copy));
  EXPECT_EQ(copy.head, nullptr);
  EXPECT_EQ(copy.count, 0);
  EXPECT_EQ(moved.count, 2);
  moved.Append(Date(4, 0), String("/4"), String());  // the arena came along
  EXPECT_EQ(moved.count, 3);

  HitTrail lost;  // no arena: nothing to hold a hit
  lost.Append(Date(5, 0), String("/5"), String());
  EXPECT_EQ(lost.head, nullptr);
  EXPECT_EQ(lost.count, 0);
}

// Full blocks are made ready ahead on a thread of their own: the nodes put
// into them stay where they were put, and every block goes back, the one
// ready ahead too, whether the arena is sealed, cleared or destroyed while
// that block is still being made.
TEST(HitArena, BlocksMadeReadyAheadHoldTheirNodesAndAllGoBack) {
  constexpr int kSmall = 16368;  // the nodes of the blocks before the first full one
  constexpr int kFull = (2 << 20) / static_cast<int>(sizeof(TrailNode));
  const size_t before = HitArena::MappedFullBlocks();
  {
    HitArena arena;
    HitTrail trail(&arena);
    const int hits = kSmall + 3 * kFull + 100;  // four full blocks in use
    for (int i = 0; i < hits; ++i) trail.Append(Date(i, 0), String(), String());
    int i = 0;
    for (const HitTrail::Node* n = trail.head; n; n = n->next, ++i)
      ASSERT_EQ(n->data.first.seconds(), i);
    EXPECT_EQ(i, hits);
    EXPECT_EQ(arena.BlockBytes(), kSmall * sizeof(TrailNode) + 4 * (size_t{2} << 20));
    EXPECT_GE(HitArena::MappedFullBlocks() - before, 4u);
    EXPECT_LE(HitArena::MappedFullBlocks() - before, 5u);
    arena.Seal();  // the block ready ahead goes
    EXPECT_EQ(HitArena::MappedFullBlocks() - before, 4u);
    arena.Clear();
    EXPECT_EQ(HitArena::MappedFullBlocks(), before);

    // Used again after a clear, and cleared while a block is made ahead.
    HitTrail again(&arena);
    for (int k = 0; k < kSmall + 10; ++k) again.Append(Date(k, 0), String(), String());
    EXPECT_EQ(again.tail->data.first.seconds(), kSmall + 9);
    arena.Clear();
    EXPECT_EQ(HitArena::MappedFullBlocks(), before);
  }
  {
    // An arena that makes no block ahead maps each full block as it fills,
    // and gives every one back.
    HitArena arena(false);
    HitTrail trail(&arena);
    for (int k = 0; k < kSmall + 10; ++k) trail.Append(Date(k, 0), String(), String());
    EXPECT_EQ(HitArena::MappedFullBlocks(), before + 1);
    for (int k = 0; k < kFull; ++k) trail.Append(Date(k, 0), String(), String());
    EXPECT_EQ(HitArena::MappedFullBlocks(), before + 2);
  }
  EXPECT_EQ(HitArena::MappedFullBlocks(), before);
  for (int round = 0; round < 8; ++round) {  // destroyed while its block ahead is made
    HitArena arena;
    HitTrail trail(&arena);
    for (int k = 0; k < kSmall + kFull + round; ++k) trail.Append(Date(k, 0), String(), String());
  }
  EXPECT_EQ(HitArena::MappedFullBlocks(), before);
}

}  // namespace
