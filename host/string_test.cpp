/*
 * Checks String from the outside, mostly by comparing results with literal texts and numbers. The
 * cases lean on edges: shared and self-referring texts, positions out of range, numbers past the
 * int limits, and damaged or exhausted streams. The hash tests use fixed random seeds, so a
 * failure repeats with the same keys.
 */
#include "host/string.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "host/serialize.h"

namespace {

TEST(String, CopiesShareTheRepresentation) {
  String a("/index.html");
  String b(a);
  String c;
  c = a;
  // Both the copy constructor and the assignment must join a's block; equal c_str() pointers show
  // that b made no copy of its own.
  EXPECT_EQ(a.ShareCount(), 3);
  EXPECT_EQ(a.c_str(), b.c_str());
  b.cat("x");  // a change unshares first
  EXPECT_EQ(a, String("/index.html"));
  EXPECT_EQ(b, String("/index.htmlx"));
  EXPECT_EQ(a.ShareCount(), 2);
  // Left cuts in place only for a sole owner. Here a still shares the block, so cutting in place
  // would shorten a as well.
  c.Left(3);
  EXPECT_EQ(a, String("/index.html"));
  EXPECT_EQ(c, String("/in"));
  String self("ab");
  // Source and target are the same block, which must outlive the move to a larger one.
  self.cat(self);
  EXPECT_EQ(self, String("abab"));
}

TEST(String, CompareIsUnsignedAndCaseFoldsAsciiOnly) {
  // As a signed char, 0xe9 would be negative and sort before 'a'.
  EXPECT_LT(String("a").Compare(String("\xe9")), 0);
  EXPECT_LT(String("ab").Compare(String("abc")), 0);
  EXPECT_EQ(String("").Compare(String()), 0);
  EXPECT_GT(String("b").Compare(String("a")), 0);
  EXPECT_EQ(String("MiXeD").iCompare(String("mixed")), 0);
  // The two bytes differ by 0x20, just as ASCII letter pairs do, so a fold without a range check
  // would make them equal.
  EXPECT_NE(String("\xc9").iCompare(String("\xe9")), 0);  // not ASCII: no folding
  EXPECT_EQ(CSString("Mode").Compare(CSString("MODE")), 0);
  EXPECT_EQ(String("http://h/").nCompare(String("http://"), 7), 0);
  EXPECT_EQ(String("/docs/x").nCompare(String("/docs/"), -1), 0);
  // The text is shorter than the prefix, so the length difference has to decide after three equal
  // bytes.
  EXPECT_NE(String("/do").nCompare(String("/docs/"), -1), 0);
  EXPECT_EQ(String("ab").nCompare(String("ab"), 100), 0);  // past the end
  // With n = 0 both sides are cut to nothing, so even different texts compare equal.
  EXPECT_EQ(String("ab").nCompare(String("xy"), 0), 0);
}

TEST(String, SearchesAndCutsClampOutOfRangeArguments) {
  String s("/a/b/c");
  EXPECT_EQ(s.strchr('/', 0), 0);
  EXPECT_EQ(s.strchr('/', 1), 2);
  EXPECT_EQ(s.strchr('/', 6), -1);
  EXPECT_EQ(s.strchr('/', -5), -1);
  EXPECT_EQ(s.strchr('/', 1000), -1);
  EXPECT_EQ(s.strrchr('/', -1), 4);
  // The slashes sit at 0, 2 and 4; searching back from 3 must pass over the one at 4.
  EXPECT_EQ(s.strrchr('/', 3), 2);
  EXPECT_EQ(s.strrchr('/', 1000), 4);
  EXPECT_EQ(s.strrchr('/', -7), -1);
  EXPECT_EQ(String().strrchr('/', -1), -1);
  EXPECT_EQ(String().strchr('/', 0), -1);
  struct Cut {
    int n;
    const char* left;
    const char* right;
  } cuts[] = {{-3, "", ""},
              {0, "", ""},
              {2, "/a", "/c"},
              {6, "/a/b/c", "/a/b/c"},
              {99, "/a/b/c", "/a/b/c"}};
  for (const Cut& c : cuts) {
    // Both copies share s's block, so each cut takes the shared path and must leave s whole for
    // the next case.
    String l(s), r(s);
    EXPECT_EQ(l.Left(c.n), String(c.left)) << c.n;
    EXPECT_EQ(r.Right(c.n), String(c.right)) << c.n;
  }
  EXPECT_EQ(s[-1], '\0');
  // Index 6 is the length itself, the first position outside the text.
  EXPECT_EQ(s[6], '\0');
}

TEST(String, ReplaceSubString) {
  String t("02:15:07 PM 03/04/2001");
  EXPECT_EQ(t.ReplaceSubString(String(" "), String("&nbsp;")), 2);
  EXPECT_EQ(t, String("02:15:07&nbsp;PM&nbsp;03/04/2001"));
  String u("aaa");
  // The match at 0 uses up two bytes, leaving one "a"; the overlapping match at 1 must not count.
  EXPECT_EQ(u.ReplaceSubString(String("aa"), String("b")), 1);
  EXPECT_EQ(u, String("ba"));
  EXPECT_EQ(u.ReplaceSubString(String(), String("x")), 0);
}

TEST(String, NumberConversions) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"42", 42},
      {"  -17x", -17},
      {"5%", 5},
      {"", 0},
      {"abc", 0},
      {"+", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999", INT_MIN},
  };
  // The table includes both sides of the int limit and a 20-digit number that would overflow even
  // 64 bits if the value were not held at the limit while parsing.
  for (const Case& c : cases) EXPECT_EQ(String(c.text).atoi(10), c.value) << c.text;
  EXPECT_EQ(String("ff").atoi(16), 255);
  // Base 1 is below the accepted range, so the digit is not looked at.
  EXPECT_EQ(String("7").atoi(1), 0);
  EXPECT_EQ(String::IntToStr(INT_MIN), String("-2147483648"));
  EXPECT_EQ(String::IntToStr(0), String("0"));
  EXPECT_EQ(String::DoubleToStr(666 / 10.0, 1), String("66.6"));
  EXPECT_EQ(String::DoubleToStr(1000 / 10.0, 1), String("100.0"));
}

TEST(String, HashStaysInRangeForEveryBucketCount) {
  std::mt19937 rng(7);
  std::vector<String> keys = {String(), String("/"), String("/a"), String(std::string(1000, 'x'))};
  for (int i = 0; i < 200; ++i) {
    std::string k;
    int len = static_cast<int>(rng() % 40);
    // Any byte value can occur, NUL and high bytes included, so the keys have to be built with
    // their length.
    for (int j = 0; j < len; ++j) k.push_back(static_cast<char>(rng()));
    keys.push_back(String(k));
  }
  // INT_MAX is the largest count the int parameter can carry, where a signed overflow in the
  // scaling would show as a negative index.
  for (int n : {1, 2, 3, 17, 53, 161, 1000, 65536, 1 << 20, INT_MAX}) {
    for (const String& k : keys) {
      int h = String::Hash(k, n);
      EXPECT_GE(h, 0);
      EXPECT_LT(h, n);
      int ih = String::iHash(k, n);
      EXPECT_GE(ih, 0);
      EXPECT_LT(ih, n);
    }
  }
  EXPECT_EQ(String::Hash(String("x"), 0), 0);
  EXPECT_EQ(String::Hash(String("x"), -4), 0);
  EXPECT_EQ(String::iHash(String("ImageURL-Setting"), 161),
            String::iHash(String("imageurl-setting"), 161));
}

// A hash reads the text's own bytes only, whatever lies around it, and
// every one of them: the last bytes of a text of any length count, and
// iHash folds case in them as in the rest.
TEST(String, HashSeesEveryByteOfTheTextAndNoOther) {
  std::mt19937 rng(11);
  // Lengths 0 to 40 reach every way of loading the tail: single bytes, two overlapping halves, and
  // a load reaching back into earlier bytes, with each remainder from 0 to 7.
  for (size_t len = 0; len <= 40; ++len) {
    std::string text;
    for (size_t i = 0; i < len; ++i) text.push_back(static_cast<char>('a' + rng() % 26));
    const uint64_t want = String::HashBytes(text);
    // Nine offsets put the same text at every alignment to eight bytes, with filler on both sides
    // that a stray read would mix in.
    for (size_t at = 0; at < 9; ++at) {
      std::string around(at, static_cast<char>(rng()));
      around += text;
      around.append(9, static_cast<char>(rng()));
      EXPECT_EQ(String::HashBytes(std::string_view(around).substr(at, len)), want)
          << len << " at " << at;
    }
    for (size_t i = 0; i < len; ++i) {
      std::string changed = text;
      // Flipping the lowest bit is the smallest change a byte can have; a byte left out of the
      // hash would give the same value.
      changed[i] = static_cast<char>(changed[i] ^ 1);
      EXPECT_NE(String::HashBytes(changed), want) << len << ", byte " << i;
      std::string upper = text;
      upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
      // With INT_MAX buckets the index keeps nearly all of the hash's upper 32 bits, so equal
      // indexes are strong evidence of equal hashes.
      EXPECT_EQ(String::iHash(String(upper), INT_MAX), String::iHash(String(text), INT_MAX))
          << len << ", byte " << i;
    }
  }
}

TEST(String, HashSpreadsUrlLikeKeys) {
  // Paths that differ only near their ends, as a site's pages do.
  const int n = 1457;
  std::vector<int> load(n);
  const int keys = 20000;
  for (int i = 0; i < keys; ++i) {
    std::string k =
        "/docs/section" + std::to_string(i % 13) + "/page" + std::to_string(i) + ".html";
    ++load[String::Hash(String(k), n)];
  }
  double expected = static_cast<double>(keys) / n;
  double chi = 0;
  int max = 0;
  for (int l : load) {
    chi += (l - expected) * (l - expected) / expected;
    if (l > max) max = l;
  }
  // For a uniform spread chi-square is about n - 1 with deviation sqrt(2n).
  EXPECT_LT(chi, n + 5 * std::sqrt(2.0 * n));
  // About 13.7 keys are expected in each bucket, so the fullest must hold fewer than 55. The
  // chi-square limit above works out to about 1727.
  EXPECT_LT(max, 4 * expected);
}

TEST(String, StateRoundTrip) {
  Serialize s;
  // The explicit length carries the text past its inner NUL; measured as a C string it would end
  // after "a".
  String("a\0b", 3).SaveState(s);
  String().SaveState(s);
  Serialize in(s.bytes());
  // Starting from "old" shows that restoring replaces the contents, also where the stored text is
  // empty.
  String a("old"), b("old");
  a.RestoreState(in);
  b.RestoreState(in);
  EXPECT_EQ(a.length(), 3);
  EXPECT_EQ(a, String("a\0b", 3));
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(in.AtEnd());
  String c("old");
  c.RestoreState(in);  // past the end: empty, and the stream remembers
  EXPECT_TRUE(c.empty());
  EXPECT_TRUE(in.Failed());
}

}  // namespace
