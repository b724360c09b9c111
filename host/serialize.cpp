/*
 * Builds and reads a run of tagged items in one string: writes append at its end, reads move pos_
 * through it. Every read goes through TakeHeader, which checks an item's header but leaves pos_
 * alone; the caller steps over the item once it accepts it. With a drain set, Write empties the
 * buffer as it fills, and FinishDrain must follow the last Write to send the rest.
 */
#include "host/serialize.h"

#include <cstring>
#include <utility>

#include "util/coding.h"

Serialize::Serialize(std::string bytes) : bytes_(std::move(bytes)) {}

Serialize& Serialize::Write(unsigned char tag, const void* data, unsigned int length) {
  char header[kItemHeader];
  header[0] = static_cast<char>(tag);
  coding::EncodeFixed32(header + 1, length);
  bytes_.append(header, kItemHeader);
  if (length > 0) bytes_.append(static_cast<const char*>(data), length);
  // Tested after the whole item is in, so a piece handed to the drain ends on an item boundary.
  if (drain_ && bytes_.size() >= drain_every_) Drain();
  return *this;
}

void Serialize::DrainTo(std::function<bool(std::string_view)> drain, size_t every) {
  drain_ = std::move(drain);
  drain_every_ = every;
  bytes_.reserve(every + kItemHeader);
}

void Serialize::Drain() {
  if (!failed_ && !drain_(bytes_)) failed_ = true;
  // Cleared even after a failure, so later writes do not pile up in memory.
  bytes_.clear();
}

bool Serialize::FinishDrain() {
  if (drain_ && !bytes_.empty()) Drain();
  return !failed_;
}

bool Serialize::TakeHeader(unsigned char tag, uint32_t* length) {
  if (failed_ || Remaining() < kItemHeader || static_cast<unsigned char>(bytes_[pos_]) != tag) {
    failed_ = true;
    return false;
  }
  const uint32_t n = coding::DecodeFixed32(bytes_.data() + pos_ + 1);
  // Subtracting from Remaining(), known to be at least kItemHeader here, cannot wrap, while adding
  // to a length near 2^32 could.
  if (n > Remaining() - kItemHeader) {
    failed_ = true;
    return false;
  }
  *length = n;
  return true;
}

Serialize& Serialize::Read(unsigned char tag, void* data, unsigned int length) {
  uint32_t n = 0;
  if (!TakeHeader(tag, &n) || n != length) {
    failed_ = true;
    if (length > 0) std::memset(data, 0, length);
    return *this;
  }
  if (length > 0) std::memcpy(data, bytes_.data() + pos_ + kItemHeader, length);
  pos_ += kItemHeader + n;
  return *this;
}

Serialize& Serialize::ReadVariable(unsigned char tag, std::string_view* out) {
  uint32_t n = 0;
  if (!TakeHeader(tag, &n)) {
    *out = std::string_view();
    return *this;
  }
  *out = std::string_view(bytes_.data() + pos_ + kItemHeader, n);
  pos_ += kItemHeader + n;
  return *this;
}

Serialize& Serialize::WriteFixed32(unsigned char tag, uint32_t v) {
  char b[4];
  coding::EncodeFixed32(b, v);
  return Write(tag, b, sizeof b);
}

Serialize& Serialize::WriteFixed64(unsigned char tag, uint64_t v) {
  char b[8];
  coding::EncodeFixed64(b, v);
  return Write(tag, b, sizeof b);
}

uint32_t Serialize::ReadFixed32(unsigned char tag) {
  // Needs no initial value: a failed Read fills it with zeros, which decode to 0.
  char b[4];
  Read(tag, b, sizeof b);
  return coding::DecodeFixed32(b);
}

uint64_t Serialize::ReadFixed64(unsigned char tag) {
  char b[8];
  Read(tag, b, sizeof b);
  return coding::DecodeFixed64(b);
}
