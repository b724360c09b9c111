#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "breakout_renderer.h"
#include "frame/test_host.h"

namespace {

// The planned connectors agree with the renderer's look-ahead on lists of
// rows with every shape: jumps down, climbs, negative and equal depths.
TEST(BreakoutTable, SiblingsAnswerAsTheLookAhead) {
  std::mt19937 random(3);
  test_host::TestSettings settings;
  std::ostringstream out;
  const BreakoutRenderer renderer(out, settings, nullptr);
  for (int round = 0; round < 500; ++round) {
    std::vector<int> depths;
    LinkedList<BreakoutRenderer::Row> rows;
    const int n = static_cast<int>(random() % 40);
    for (int i = 0; i < n; ++i) {
      const int depth = static_cast<int>(random() % 7) - 1;
      depths.push_back(depth);
      rows.AddToTail(
          new LLLink<BreakoutRenderer::Row>(BreakoutRenderer::Row(depth, LinkedList<String>())));
    }
    std::vector<uint8_t> sibling;
    BreakoutTable::Siblings(depths, &sibling);
    ASSERT_EQ(sibling.size(), depths.size());
    LinkedListIterator<BreakoutRenderer::Row> it(rows);
    for (int i = 0; i < n; ++i, it.Advance()) {
      EXPECT_EQ(sibling[i], renderer.HasSuccessiveSibling(it, depths[i]))
          << "round " << round << " row " << i;
    }
  }
}

}  // namespace
