/*
 * Checks the chained hash table through Table: when it grows and shrinks, how adding, setting and
 * indexing differ, the order within a bucket, and how it prints. The tests read bucketCount,
 * entryCount and the buckets directly, so they depend on the exact resize arithmetic and on new
 * entries going to the head of a bucket.
 */
#include "containers/hash_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/string.h"

namespace {

typedef Table<String, DataPair<int, int>> PathTable;

// The page number keeps the keys distinct; the directory only cycles through seven names. Key(9)
// is "/dir2/page9.html".
String Key(int i) {
  return String(("/dir" + std::to_string(i % 7) + "/page" + std::to_string(i) + ".html").c_str());
}

// Every key sits in the bucket its hash names, and the counts agree.
void ExpectConsistent(const PathTable& t) {
  int total = 0;
  for (int b = 0; b < t.table.bucketCount; ++b) {
    for (auto* n = t.table.buckets[b].head; n; n = n->next) {
      EXPECT_EQ(String::Hash(n->data.first, t.table.bucketCount), b);
      ++total;
    }
  }
  EXPECT_EQ(total, t.table.entryCount);
}

TEST(Table, GrowsAt26_80_242_728) {
  PathTable t(&String::Hash);
  EXPECT_EQ(t.table.bucketCount, 17);
  std::vector<std::pair<int, int>> steps;  // (entries, buckets) after each growth
  int buckets = 17;
  for (int i = 0; i < 1000; ++i) {
    t.Add(Key(i), DataPair<int, int>(i, 0));
    if (t.table.bucketCount != buckets) {
      buckets = t.table.bucketCount;
      steps.push_back({i + 1, buckets});
    }
  }
  // Growth needs more than bucketCount * 3 / 2 entries in whole numbers: 17 gives 25, so the 26th
  // entry triggers it and makes 2 * 26 + 1 = 53 buckets. 1457 buckets hold up to 2185, so 1000
  // entries cause no fifth step.
  EXPECT_EQ(steps,
            (std::vector<std::pair<int, int>>{{26, 53}, {80, 161}, {242, 485}, {728, 1457}}));
  ExpectConsistent(t);
  for (int i = 0; i < 1000; ++i) {
    const DataPair<int, int>* v = t.Find(Key(i));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->first, i);
  }
  t.ClearTable();
  EXPECT_EQ(t.table.bucketCount, 1457);
  EXPECT_EQ(t.table.entryCount, 0);
}

TEST(Table, ShrinksOnlyOnRemovalBelowAThird) {
  struct Case {
    int entries;
    int expected_buckets;
  } cases[] = {
      {50, 49},   // 49 left, odd
      {51, 51},   // 50 left, even: next odd
      {54, 161},  // 53 left is not below 161 / 3
  };
  for (const Case& c : cases) {
    PathTable t(&String::Hash);
    // Sizing the table by hand leaves it sparse, which adding alone would not do. The limit is 161
    // / 3 = 53, and the entry count after removal must be below it.
    t.Resize(161);
    for (int i = 0; i < c.entries; ++i) t.Add(Key(i), DataPair<int, int>(i, 0));
    ASSERT_EQ(t.table.bucketCount, 161);
    // Removing a missing key returns before the shrink test, so even 50 entries leave the 161
    // buckets alone.
    t.Remove(String("/not/there"));
    EXPECT_EQ(t.table.bucketCount, 161);
    t.Remove(Key(0));
    EXPECT_EQ(t.table.bucketCount, c.expected_buckets) << c.entries;
    EXPECT_EQ(t.table.entryCount, c.entries - 1);
    ExpectConsistent(t);
  }
  // A table of 17 buckets never shrinks: it would need above 15 and below 5 entries.
  PathTable small(&String::Hash);
  for (int i = 0; i < 20; ++i) small.Add(Key(i), DataPair<int, int>());
  for (int i = 0; i < 20; ++i) small.Remove(Key(i));
  EXPECT_EQ(small.table.bucketCount, 17);
}

TEST(Table, IndexAddSetSemantics) {
  PathTable t(&String::Hash);
  t.SetDefault(DataPair<int, int>(0, 0));
  DataPair<int, int>& v = t["/a"];
  EXPECT_EQ(t.table.entryCount, 1);
  v.first = 3;
  EXPECT_EQ(&t["/a"], &v);
  EXPECT_EQ(t.table.entryCount, 1);
  // Add leaves a present key's value as it is, whereas Set below removes the entry and adds a new
  // one. The reference `v` must not be used after that Set.
  t.Add(String("/a"), DataPair<int, int>(9, 9));
  EXPECT_EQ(t.Find(String("/a"))->first, 3);
  t.Set(String("/a"), DataPair<int, int>(7, 8));
  EXPECT_EQ(t.Find(String("/a"))->first, 7);
  EXPECT_EQ(t.table.entryCount, 1);
  EXPECT_EQ(t.Find(String("/b")), nullptr);
}

// Sends every key to bucket 0 whatever the bucket count, so iteration shows the order of a single
// chain.
int OneBucket(const String&, int) { return 0; }

TEST(Table, BucketIsNewestFirstAndResizeKeepsTheOrderRule) {
  Table<String, int> t(&OneBucket);
  t.Add(String("first"), 1);
  t.Add(String("second"), 2);
  std::vector<std::string> order;
  for (ChainedHashTableIterator<String, int> it(t.table); it.Valid(); it.Advance()) {
    order.push_back(std::string(it.Key().view()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
  // Redistribution walks each old bucket head to tail and links at the head,
  // so one old bucket comes out reversed.
  t.Resize(5);
  order.clear();
  for (ChainedHashTableIterator<String, int> it(t.table); it.Valid(); it.Advance()) {
    order.push_back(std::string(it.Key().view()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST(Table, ResizeMovesNodesWithoutCopyingValues) {
  Table<String, LinkedList<String>> t(&String::Hash);
  LinkedList<String> trail;
  trail.AddToTail(new LLLink<String>(String("/x")));
  t.Add(String("visitor"), trail);
  LLLink<String>* node = t.Find(String("visitor"))->head;
  // The 101 entries make the table grow at 26 and at 80. A deep copy of the list would have new
  // links, so an unchanged head address shows that its node was only relinked.
  for (int i = 0; i < 100; ++i) t.Add(Key(i), LinkedList<String>());
  EXPECT_GT(t.table.bucketCount, 17);
  EXPECT_EQ(t.Find(String("visitor"))->head, node);
}

TEST(Table, Printing) {
  PathTable t(&String::Hash);
  std::ostringstream empty;
  t.print(empty);
  EXPECT_EQ(empty.str(), "\n");
  t.Add(String("a"), DataPair<int, int>(3, 4));
  std::ostringstream out;
  t.print(out);
  // The line break inside the parentheses comes from DataPair, which ends its own text with one.
  EXPECT_EQ(out.str(), "(a,3:4\n) \n");
}

}  // namespace
