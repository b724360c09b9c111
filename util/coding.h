// Fixed-width little-endian encoding of 32- and 64-bit values: the one
// place where bytes of a stored number are put together or taken apart.
// Encode writes exactly 4 or 8 bytes at dst; Decode reads exactly 4 or 8
// bytes at p (unaligned is fine); Put appends them to a string. Signed
// values go through their unsigned form (two's complement). Varints (seven
// bits a byte, low bits first, the top bit set on every byte but the last)
// are for numbers held in memory, mostly small.
//
// Header-only, so that it inlines where the hot loops use it; it depends
// on nothing but the standard library, so every folder may include it.
#ifndef BREAKOUT_UTIL_CODING_H_
#define BREAKOUT_UTIL_CODING_H_

#include <cstdint>
#include <string>

namespace coding {

inline void EncodeFixed32(char* dst, uint32_t v) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<char>(v >> (8 * i));
}

inline void EncodeFixed64(char* dst, uint64_t v) {
  for (int i = 0; i < 8; ++i) dst[i] = static_cast<char>(v >> (8 * i));
}

inline uint32_t DecodeFixed32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

inline uint64_t DecodeFixed64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

inline void PutFixed32(std::string* dst, uint32_t v) {
  char b[4];
  EncodeFixed32(b, v);
  dst->append(b, sizeof b);
}

inline void PutFixed64(std::string* dst, uint64_t v) {
  char b[8];
  EncodeFixed64(b, v);
  dst->append(b, sizeof b);
}

inline void PutVarint64(std::string* dst, uint64_t v) {
  while (v >= 0x80) {
    dst->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  dst->push_back(static_cast<char>(v));
}

// Reads a varint at *p, advancing *p past it. The bytes must hold a whole
// varint (no bounds are checked: for bytes this program wrote itself).
inline uint64_t GetVarint64(const char** p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*(*p)++);
    v |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return v;
  }
}

}  // namespace coding

#endif  // BREAKOUT_UTIL_CODING_H_
