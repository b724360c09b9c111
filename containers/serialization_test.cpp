/*
 * Checks the stream operators for tables and lists from both sides. Items splits written bytes
 * into tags and values, which pins the record layout without using the readers; the other tests
 * feed bytes to a second Serialize and inspect the container read from it. Some records are put
 * together item by item with WriteItems, to get repeated keys and impossible counts that a real
 * table would not write.
 */
#include "containers/serialization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef Table<String, DataPair<int, int>> PathTable;
typedef DataPair<Date, DataPair<String, String>> Hit;
typedef LinkedList<Hit> Trail;

// The (tag, int value or length) of every item in a stream.
std::vector<std::pair<int, long>> Items(const std::string& bytes) {
  std::vector<std::pair<int, long>> out;
  size_t p = 0;
  // An item is a tag byte, a length of four bytes with the lowest first, and then the payload.
  while (p + 5 <= bytes.size()) {
    int tag = static_cast<unsigned char>(bytes[p]);
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i)
      len |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[p + 1 + i])) << (8 * i);
    long value = len;
    if (tag == 1 && len == 4) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[p + 5 + i])) << (8 * i);
      value = static_cast<int32_t>(v);
    }
    out.push_back({tag, value});
    p += 5 + len;
  }
  // Holds only when the last item ends exactly at the end: stray bytes leave p short, a cut
  // payload pushes it beyond.
  EXPECT_EQ(p, bytes.size());
  return out;
}

TEST(Serialization, TableRecordLayout) {
  PathTable bare(&String::Hash);
  Serialize a;
  a << bare;
  EXPECT_EQ(Items(a.bytes()), (std::vector<std::pair<int, long>>{{1, 0}, {1, 0}}));

  PathTable t(&String::Hash);
  t.SetDefault(DataPair<int, int>(0, 0));
  t.Add(String("/p"), DataPair<int, int>(3, 4));
  Serialize b;
  b << t;
  // In order: hasDefault, the default pair 0 and 0, the entry count, the key as tag 3 with two
  // bytes, and the values 3 and 4.
  EXPECT_EQ(Items(b.bytes()), (std::vector<std::pair<int, long>>{
                                  {1, 1}, {1, 0}, {1, 0}, {1, 1}, {3, 2}, {1, 3}, {1, 4}}));
}

TEST(Serialization, RoundTripOfTrails) {
  Table<String, Trail> t(&String::Hash);
  t.SetDefault(Trail());
  Trail trail;
  trail.AddToTail(
      new LLLink<Hit>(Hit(Date(1000, 60), DataPair<String, String>(String("/a"), String("/r")))));
  trail.AddToTail(
      new LLLink<Hit>(Hit(Date(2000, -300), DataPair<String, String>(String("/b"), String()))));
  t.Add(String("v1"), trail);
  t.Add(String("v2"), Trail());
  Serialize s;
  s << t;
  Serialize in(s.bytes());
  Table<String, Trail> back(&String::Hash);
  // Reading clears the target first, so this entry must be gone afterwards.
  back.Add(String("old"), Trail());
  in >> back;
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(back.table.entryCount, 2);
  EXPECT_EQ(back.Find(String("old")), nullptr);
  EXPECT_EQ(back.hasDefault, 1);
  const Trail* got = back.Find(String("v1"));
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->count, 2);
  EXPECT_EQ(got->head->data.first.seconds(), 1000);
  EXPECT_EQ(got->head->data.first.offset_minutes(), 60);
  EXPECT_EQ(got->head->data.second.first, String("/a"));
  EXPECT_EQ(got->head->data.second.second, String("/r"));
  EXPECT_EQ(got->tail->data.second.first, String("/b"));
}

TEST(Serialization, RepeatedKeyKeepsTheLaterValueAndGrowthFollows) {
  Serialize s;
  containers_internal::WriteItems(s, 0);   // no default
  containers_internal::WriteItems(s, 27);  // 26 distinct keys, one twice
  for (int i = 0; i < 26; ++i) {
    String(std::string(1, static_cast<char>('a' + i)).c_str()).SaveState(s);
    containers_internal::WriteItems(s, i);
    containers_internal::WriteItems(s, i);
  }
  // The 27th entry overwrites the pair 0, 0 already stored for a, so 26 entries remain.
  String("a").SaveState(s);
  containers_internal::WriteItems(s, 99);
  containers_internal::WriteItems(s, 98);
  Serialize in(s.bytes());
  PathTable t(&String::Hash);
  t.SetDefault(DataPair<int, int>(5, 5));
  in >> t;
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(t.table.entryCount, 26);
  EXPECT_EQ(t.table.bucketCount, 53);
  EXPECT_EQ(t.Find(String("a"))->first, 99);
  EXPECT_EQ(t.defaultValue.first, 5);  // a record without default leaves ours
}

TEST(Serialization, DamagedRecordsStopAtTheFirstFailure) {
  PathTable t(&String::Hash);
  t.SetDefault(DataPair<int, int>(0, 0));
  for (int i = 0; i < 40; ++i)
    t.Add(String(("/p" + std::to_string(i)).c_str()), DataPair<int, int>(i, i));
  Serialize s;
  s << t;
  const std::string good = s.bytes();
  // Tries every length short of the whole record, starting with an empty stream, so cuts fall in
  // headers and payloads alike.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    Serialize in(good.substr(0, cut));
    PathTable back(&String::Hash);
    in >> back;
    EXPECT_TRUE(in.Failed()) << cut;
  }
  // A count far beyond the bytes left fails at once instead of looping.
  Serialize huge;
  containers_internal::WriteItems(huge, 0);
  // The count is the last item, so no bytes remain and any count above 0 is too large.
  containers_internal::WriteItems(huge, 2000000000);
  Serialize in(huge.bytes());
  PathTable back(&String::Hash);
  in >> back;
  EXPECT_TRUE(in.Failed());
  EXPECT_EQ(back.table.entryCount, 0);
  Serialize neg;
  // A list record starts with its count, so this -1 is rejected before an element is read.
  containers_internal::WriteItems(neg, -1);
  Serialize in2(neg.bytes());
  Trail trail;
  in2 >> trail;
  EXPECT_TRUE(in2.Failed());
}

}  // namespace
