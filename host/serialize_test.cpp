#include "host/serialize.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Serialize, ItemsRoundTrip) {
  Serialize s;
  int v = 101;
  s.Write(0, &v, 4);
  s.Write(7, "", 0);
  ASSERT_EQ(s.bytes().size(), 5u + 4 + 5);
  EXPECT_EQ(s.bytes()[0], 0);
  EXPECT_EQ(s.bytes()[1], 4);  // length, little-endian
  Serialize in(s.bytes());
  int got = 0;
  in.Read(0, &got, 4);
  in.Read(7, nullptr, 0);
  EXPECT_EQ(got, 101);
  EXPECT_TRUE(in.AtEnd());
}

TEST(Serialize, RemembersTheFirstFailureAndZeroFills) {
  Serialize s;
  int v = 5;
  s.Write(1, &v, 4);
  s.Write(1, &v, 4);
  struct Case {
    const char* what;
    unsigned char tag;
    unsigned len;
  } cases[] = {{"wrong tag", 0, 4}, {"wrong length", 1, 2}, {"longer than the item", 1, 8}};
  for (const Case& c : cases) {
    Serialize in(s.bytes());
    unsigned char buf[8];
    std::memset(buf, 0xaa, sizeof buf);
    in.Read(c.tag, buf, c.len);
    EXPECT_TRUE(in.Failed()) << c.what;
    for (unsigned i = 0; i < c.len; ++i) EXPECT_EQ(buf[i], 0) << c.what;
    int later = 7;
    in.Read(1, &later, 4);  // a good item after a failure still fails
    EXPECT_EQ(later, 0);
  }
  // Reading past the end.
  Serialize in(s.bytes());
  int a = 0, b = 0, c = 9;
  in.Read(1, &a, 4).Read(1, &b, 4);
  EXPECT_FALSE(in.Failed());
  in.Read(1, &c, 4);
  EXPECT_TRUE(in.Failed());
  EXPECT_EQ(c, 0);
  // A length that runs past the end of the data.
  std::string cut = s.bytes().substr(0, 7);
  Serialize short_in(cut);
  std::string_view view("x");
  short_in.ReadVariable(1, &view);
  EXPECT_TRUE(short_in.Failed());
  EXPECT_TRUE(view.empty());
}

// A draining stream hands on, piece by piece and in order, the very bytes
// the stream would hold; a drain that fails fails the stream and is asked
// no more.
TEST(SerializeDrain, HandsOnTheStreamInPieces) {
  Serialize whole;
  std::string drained;
  int calls = 0;
  Serialize draining;
  draining.DrainTo(
      [&](std::string_view piece) {
        drained.append(piece);
        ++calls;
        return true;
      },
      64);
  for (int i = 0; i < 100; ++i) {
    const std::string item(static_cast<size_t>(i % 7) * 10, static_cast<char>('a' + i % 26));
    whole.Write(3, item.data(), static_cast<unsigned int>(item.size()));
    draining.Write(3, item.data(), static_cast<unsigned int>(item.size()));
  }
  EXPECT_TRUE(draining.FinishDrain());
  EXPECT_EQ(drained, whole.bytes());
  EXPECT_GT(calls, 10);
  EXPECT_LT(draining.bytes().size(), 64u);

  int failing_calls = 0;
  Serialize failing;
  failing.DrainTo([&](std::string_view) { return ++failing_calls > 1 ? true : false; }, 16);
  for (int i = 0; i < 10; ++i) failing.Write(3, "0123456789abcdef", 16);
  EXPECT_FALSE(failing.FinishDrain());
  EXPECT_TRUE(failing.Failed());
  EXPECT_EQ(failing_calls, 1);
}

}  // namespace
