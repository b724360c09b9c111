/*
 * Checks the number encoders and decoders against each other and, for fixed widths, against
 * hand-written bytes too, so that a mistake made alike in both directions still shows. Signed
 * values and varints are checked by round trip, varints also by their encoded length.
 */
#include "util/coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Known values against their bytes, least significant first, at an odd
// offset so that unaligned access is exercised too.
TEST(CodingTest, FixedWidthValuesAreLittleEndian) {
  struct Case {
    uint64_t value;
    std::string bytes;
  };
  // Strings with zero bytes are given a length, since a plain literal would end at the first zero:
  // 0x80000001 would keep only its 01.
  const Case cases32[] = {
      {0, std::string(4, '\0')},
      {0x12345678u, "\x78\x56\x34\x12"},
      {0xffffffffu, "\xff\xff\xff\xff"},
      {0x80000001u, std::string("\x01\x00\x00\x80", 4)},
  };
  for (const Case& c : cases32) {
    std::string out;
    coding::PutFixed32(&out, static_cast<uint32_t>(c.value));
    EXPECT_EQ(out, c.bytes) << c.value;
    const std::string shifted = "x" + c.bytes;
    EXPECT_EQ(coding::DecodeFixed32(shifted.data() + 1), c.value);
  }
  const Case cases64[] = {
      {0, std::string(8, '\0')},
      {0x0102030405060708ull, "\x08\x07\x06\x05\x04\x03\x02\x01"},
      {0xffffffffffffffffull, std::string(8, '\xff')},
      {0x8000000000000000ull, std::string("\0\0\0\0\0\0\0\x80", 8)},
  };
  for (const Case& c : cases64) {
    std::string out;
    coding::PutFixed64(&out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    const std::string shifted = "xyz" + c.bytes;
    EXPECT_EQ(coding::DecodeFixed64(shifted.data() + 3), c.value);
  }
}

TEST(CodingTest, SignedValuesRoundTripThroughTheirUnsignedForm) {
  // The extremes and -1 exercise the sign bit: -1 becomes eight ff bytes and must come back
  // negative.
  for (int64_t v : {int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX, int64_t{-123456789012}}) {
    char b[8];
    coding::EncodeFixed64(b, static_cast<uint64_t>(v));
    EXPECT_EQ(static_cast<int64_t>(coding::DecodeFixed64(b)), v);
  }
  for (int32_t v : {0, -1, INT32_MIN, INT32_MAX, -70000}) {
    char b[4];
    coding::EncodeFixed32(b, static_cast<uint32_t>(v));
    EXPECT_EQ(static_cast<int32_t>(coding::DecodeFixed32(b)), v);
  }
}

// Varints: the byte boundaries (7, 14 bits) and the widest value.
TEST(CodingTest, VarintsRoundTripAtEveryByteBoundary) {
  // 127 fills seven bits; 128 needs a second byte (80 01). UINT64_MAX takes nine groups of seven
  // bits and one bit more, so ten bytes.
  const struct {
    uint64_t value;
    size_t bytes;
  } cases[] = {{0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {UINT64_MAX, 10}};
  std::string all;
  for (const auto& c : cases) {
    std::string one;
    coding::PutVarint64(&one, c.value);
    EXPECT_EQ(one.size(), c.bytes) << c.value;
    all += one;
  }
  // The varints lie end to end without separators, so a read that stops early or late spoils the
  // next value or the final position.
  const char* p = all.data();
  for (const auto& c : cases) EXPECT_EQ(coding::GetVarint64(&p), c.value);
  EXPECT_EQ(p, all.data() + all.size());
}

}  // namespace
