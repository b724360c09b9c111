/*
 * Exercises the list, its iterator and its merge sort on pairs of a string key and a number. Make
 * builds a list from literals, a test changes or sorts it, then Keys turns the content into
 * strings to compare while ExpectWellFormed walks the links. Comparison looks at the key alone, so
 * the number acts as a label that shows in which order equal keys come out.
 */
#include "containers/linked_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "containers/data_pair.h"
#include "host/string.h"

namespace {

typedef DataPair<String, int> Entry;

// Checks every list invariant: count, both directions, head/tail ends.
template <class T>
void ExpectWellFormed(const LinkedList<T>& l) {
  // A failed ASSERT leaves this helper only; the calling test carries on.
  ASSERT_EQ(l.head == nullptr, l.count == 0);
  ASSERT_EQ(l.tail == nullptr, l.count == 0);
  int n = 0;
  // Starts null, so the head must have a null prev and each later prev must name the node just
  // passed.
  const LLLink<T>* last = nullptr;
  for (const LLLink<T>* p = l.head; p; p = p->next) {
    ASSERT_EQ(p->prev, last);
    last = p;
    // Bounds the walk, so a chain longer than count stops here.
    ASSERT_LE(++n, l.count);
  }
  EXPECT_EQ(n, l.count);
  EXPECT_EQ(last, l.tail);
}

std::vector<std::string> Keys(const LinkedList<Entry>& l) {
  std::vector<std::string> out;
  for (LinkedListIterator<Entry> it(l); it.current; it.Advance()) {
    out.push_back(std::string(it.current->data.first.view()) +
                  std::to_string(it.current->data.second));
  }
  return out;
}

LinkedList<Entry> Make(std::vector<std::pair<const char*, int>> items) {
  LinkedList<Entry> l;
  for (auto& [k, v] : items) l.AddToTail(new LLLink<Entry>(Entry(String(k), v)));
  return l;
}

TEST(LinkedList, RemovalKeepsInvariants) {
  LinkedList<Entry> l = Make({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
  l.RemoveNode(nullptr);
  EXPECT_EQ(l.count, 4);
  l.RemoveNode(l.head->next);  // middle
  ExpectWellFormed(l);
  l.RemoveNode(l.head);  // head: successor becomes head with null prev
  ExpectWellFormed(l);
  EXPECT_EQ(l.head->prev, nullptr);
  // The list is now c, d; dropping d leaves c as both head and tail.
  l.RemoveNode(l.tail);
  ExpectWellFormed(l);
  l.RemoveNode(l.head);  // the only node
  ExpectWellFormed(l);
  EXPECT_EQ(Keys(l), std::vector<std::string>{});
}

TEST(LinkedList, CopiesAreDeepAndOrdered) {
  LinkedList<Entry> a = Make({{"x", 1}, {"y", 2}});
  LinkedList<Entry> b(a);
  b.head->data.second = 9;
  EXPECT_EQ(Keys(a), (std::vector<std::string>{"x1", "y2"}));
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"x9", "y2"}));
  b = a;
  EXPECT_EQ(Keys(b), Keys(a));
  LinkedList<Entry> empty;
  b.Append(empty);
  EXPECT_EQ(b.count, 2);
  ExpectWellFormed(b);
}

TEST(LinkedList, SearchAndCompareLookAtKeysOnly) {
  LinkedList<Entry> l = Make({{"a", 1}, {"b", 2}, {"b", 3}});
  EXPECT_EQ(LinkedList<Entry>().SearchList(Entry(String("a"), 0)), nullptr);
  LLLink<Entry>* hit = l.SearchList(Entry(String("b"), 0));
  ASSERT_NE(hit, nullptr);
  // The search stops at the first match from the head, so b2 wins over b3.
  EXPECT_EQ(hit->data.second, 2);
  LinkedList<Entry> other = Make({{"a", 7}, {"z", 0}});
  // Only the heads count: a ties with a although b and z differ, so 0 does not mean equal lists.
  EXPECT_EQ(l.Compare(other), 0);
  EXPECT_EQ(l.Compare(LinkedList<Entry>()), 0);
  EXPECT_EQ((DataPair<int, int>(5, 1).Compare(DataPair<int, int>(3, 9))), 1);
  EXPECT_EQ((DataPair<int, int>(5, 1).Compare(DataPair<int, int>(5, 0))), 0);
  EXPECT_EQ((DataPair<int, int>(5, 1).Compare(DataPair<int, int>(7, 0))), -1);
}

TEST(LinkedList, Printing) {
  std::ostringstream out;
  DataPair<int, int>(3, 4).print(out);
  LinkedList<String> words;
  words.AddToTail(new LLLink<String>(String("ab")));
  words.AddToHead(new LLLink<String>(String("x")));
  words.print(out);
  EXPECT_EQ(out.str(), "3:4\nxab");
}

TEST(LinkedListIterator, WrapsToHeadAfterEnd) {
  LinkedList<Entry> empty;
  LinkedListIterator<Entry> e(empty);
  e.Advance();
  EXPECT_EQ(e.current, nullptr);
  LinkedList<Entry> l = Make({{"a", 1}, {"b", 2}});
  LinkedListIterator<Entry> it(l);
  it.Advance();
  // The first advance went from a to b; this one steps past the tail to null.
  it.Advance();
  EXPECT_EQ(it.current, nullptr);
  it.Advance();
  EXPECT_EQ(it.current, l.head);
}

// On a tie the merge takes from the back half. The list x1, x2, x3 splits into x1 and x2, x3; the
// back half sorts to x3, x2, and both leave before x1.
TEST(Sort, AscendingAndTiesReversed) {
  struct Case {
    std::vector<std::pair<const char*, int>> in;
    std::vector<std::string> out;
  } cases[] = {
      {{}, {}},
      {{{"a", 1}}, {"a1"}},
      {{{"c", 1}, {"a", 2}, {"b", 3}}, {"a2", "b3", "c1"}},
      {{{"x", 1}, {"x", 2}, {"x", 3}}, {"x3", "x2", "x1"}},
      {{{"b", 1}, {"a", 2}, {"b", 3}}, {"a2", "b3", "b1"}},
      {{{"\xc3\xa9", 1}, {"z", 2}, {"Z", 3}},
       {"Z3", "z2",
        "\xc3\xa9"
        "1"}},  // bytes are unsigned
  };
  for (const Case& c : cases) {
    LinkedList<Entry> l = Make(c.in);
    std::vector<const LLLink<Entry>*> nodes;
    for (auto* p = l.head; p; p = p->next) nodes.push_back(p);
    l.Sort(&DefaultCompare<Entry>);
    EXPECT_EQ(Keys(l), c.out);
    ExpectWellFormed(l);
    // Nodes keep their identity: sorting moves, it never copies.
    for (const LLLink<Entry>* n : nodes) {
      bool found = false;
      for (auto* p = l.head; p; p = p->next) found |= p == n;
      EXPECT_TRUE(found);
    }
    LinkedList<Entry> m = Make(c.in);
    m.Sort(nullptr);
    EXPECT_EQ(Keys(m), c.out);
  }
}

// Sort takes a plain function pointer, which cannot carry state, so the count lives outside the
// function.
int calls = 0;
int CountingCompare(Entry* a, Entry* b) {
  ++calls;
  return DefaultCompare(a, b);
}

TEST(Sort, ShortListsNeverCallTheComparison) {
  calls = 0;
  LinkedList<Entry> l = Make({{"a", 1}});
  l.Sort(&CountingCompare);
  LinkedList<Entry> e;
  e.Sort(&CountingCompare);
  EXPECT_EQ(calls, 0);
}

TEST(RemoveMatchingNodes, RemovesEveryMatch) {
  // Only the probe's data is read and it never joins a list, so it can live on the stack.
  LLLink<Entry> probe(Entry(String("b"), 0));
  LinkedList<Entry> empty;
  EXPECT_EQ(empty.RemoveMatchingNodes(probe), 1);
  // Matches sit at the head, side by side and at the tail, so the removal must fetch next before
  // it deletes a node.
  LinkedList<Entry> l = Make({{"b", 1}, {"b", 2}, {"a", 3}, {"b", 4}});
  EXPECT_EQ(l.RemoveMatchingNodes(probe), 0);
  EXPECT_EQ(Keys(l), std::vector<std::string>{"a3"});
  ExpectWellFormed(l);
  EXPECT_EQ(l.RemoveMatchingNodes(probe), 1);
  EXPECT_EQ(l.count, 1);
}

}  // namespace
