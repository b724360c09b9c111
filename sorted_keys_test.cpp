#include "sorted_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Keys(const SortedKeys& keys) {
  std::vector<std::string> out;
  SortedKeys::Cursor c(keys);
  while (c.Next()) out.emplace_back(c.key());
  return out;
}

// Several rounds of additions against a std::set: keys that share long
// prefixes, are prefixes of one another, repeat, are empty or hold NUL;
// in blocks of the usual size, and in blocks so small that new keys fall
// before, into and after many of them.
class SortedKeysBlocks : public ::testing::TestWithParam<size_t> {};

TEST_P(SortedKeysBlocks, AddsAsASetDoesAndReadsBackInOrder) {
  std::mt19937 random(7);
  const std::string alphabet("12.:a\0", 6);
  SortedKeys keys(GetParam());
  std::set<std::string> model;
  for (int round = 0; round < 6; ++round) {
    std::vector<std::string> batch;
    for (int i = 0; i < 300; ++i) {
      std::string key = round % 2 ? "192.168." : "2a00:23c6:";
      const int n = static_cast<int>(random() % 5);
      for (int j = 0; j < n; ++j) key += alphabet[random() % alphabet.size()];
      batch.push_back(i % 50 == 0 ? std::string() : key);
    }
    keys.Add(std::vector<std::string_view>(batch.begin(), batch.end()));
    model.insert(batch.begin(), batch.end());
    ASSERT_EQ(keys.size(), model.size());
    EXPECT_EQ(Keys(keys), std::vector<std::string>(model.begin(), model.end()));
  }
  const std::vector<std::string_view> probe = {"", "192.168.1", "192.168.zz", "2a00:23c6:", "zzz"};
  size_t missing = 0;
  for (std::string_view k : probe) missing += model.count(std::string(k)) == 0;
  EXPECT_EQ(keys.CountMissing(probe), missing);
}

TEST(SortedKeysTest, AppendTakesOnlyKeysInIncreasingOrder) {
  SortedKeys keys;
  EXPECT_TRUE(keys.Append("10.0.0.1"));
  EXPECT_TRUE(keys.Append("10.0.0.12"));
  EXPECT_FALSE(keys.Append("10.0.0.12"));  // a repeat
  EXPECT_FALSE(keys.Append("10.0.0.1"));   // before the last
  EXPECT_TRUE(keys.Append("10.0.1"));
  EXPECT_EQ(Keys(keys), (std::vector<std::string>{"10.0.0.1", "10.0.0.12", "10.0.1"}));
  keys.clear();
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(keys.Append("0"));
  EXPECT_EQ(keys.CountMissing({"0", "1"}), 1u);
}

// The set is made anew from its first new key on: a new key first, last,
// in between, none new, and keys sharing prefixes with their neighbours.
TEST_P(SortedKeysBlocks, AddingKeepsTheKeysBeforeTheFirstNewOne) {
  SortedKeys keys(GetParam());
  std::set<std::string> model;
  const std::vector<std::vector<std::string>> rounds = {
      {"10.0.0.2", "10.0.0.4", "10.0.0.6"}, {"10.0.0.1"},  {"10.0.0.7"}, {"10.0.0.4"},
      {"10.0.0.3", "10.0.0.5", "10.0.0.4"}, {"10.0.0.45"}, {},           {"10.0.0"}};
  for (const auto& round : rounds) {
    keys.Add(std::vector<std::string_view>(round.begin(), round.end()));
    model.insert(round.begin(), round.end());
    EXPECT_EQ(Keys(keys), std::vector<std::string>(model.begin(), model.end()));
    EXPECT_EQ(keys.size(), model.size());
  }
  keys.ShrinkToFit();
  EXPECT_EQ(Keys(keys), std::vector<std::string>(model.begin(), model.end()));
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, SortedKeysBlocks,
                         ::testing::Values(SortedKeys::kBlockBytes, size_t{16}, size_t{1}));

}  // namespace
