// Serialize: an in-memory stream of items, each a one-byte tag, a 32-bit
// little-endian length and that many bytes (layout: doc/serialize.md).
//
// Write appends one item. Read takes the next item, which must carry the
// expected tag and length. Read never signals failure to its caller: on the
// first mismatch or read past the end the stream remembers the failure, fills
// the target with zeros and every later Read fails the same way. Readers that
// loop on counts taken from the stream check Failed() and Remaining() so a
// damaged stream can never make them loop long or allocate much.
#ifndef BREAKOUT_HOST_SERIALIZE_H_
#define BREAKOUT_HOST_SERIALIZE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class Serialize {
 public:
  // Tags used by the host's value classes.
  static constexpr unsigned char kTagDate = 2;
  static constexpr unsigned char kTagString = 3;
  // Bytes of an item header (tag and length).
  static constexpr size_t kItemHeader = 5;

  Serialize() = default;                  // empty stream, for writing
  explicit Serialize(std::string bytes);  // a stream to read from its start

  Serialize& Write(unsigned char tag, const void* data, unsigned int length);
  Serialize& Read(unsigned char tag, void* data, unsigned int length);

  // Reads the next item of `tag` whatever its length; on failure *out is
  // empty. The view stays valid while the stream lives and is not written.
  Serialize& ReadVariable(unsigned char tag, std::string_view* out);

  // An item of one little-endian number, 4 or 8 bytes. The Read forms give
  // 0 when the item cannot be read (and the stream fails, as Read).
  Serialize& WriteFixed32(unsigned char tag, uint32_t v);
  Serialize& WriteFixed64(unsigned char tag, uint64_t v);
  uint32_t ReadFixed32(unsigned char tag);
  uint64_t ReadFixed64(unsigned char tag);

  // True once any read has failed.
  bool Failed() const { return failed_; }
  // Marks the stream failed (a reader found a count it cannot trust).
  void Fail() { failed_ = true; }
  // Bytes not yet read.
  size_t Remaining() const { return bytes_.size() - pos_; }
  // True when every byte has been read and nothing failed.
  bool AtEnd() const { return !failed_ && pos_ == bytes_.size(); }

  // Room for writing this many bytes in all, so that a stream whose size is
  // about known does not grow by copying what it holds (nothing for a
  // stream that drains).
  void Reserve(size_t bytes) {
    if (!drain_) bytes_.reserve(bytes);
  }

  // Makes a stream being written hand what it holds to `drain` whenever it
  // holds `every` bytes or more, keeping none of it: a large stream goes
  // out as it is made. A drain that returns false marks the stream failed
  // and is called no more.
  void DrainTo(std::function<bool(std::string_view)> drain, size_t every);
  // Hands what is left to the drain; false when a drain failed.
  bool FinishDrain();

  const std::string& bytes() const { return bytes_; }
  std::string Release() {
    pos_ = 0;
    return std::move(bytes_);
  }

 private:
  bool TakeHeader(unsigned char tag, uint32_t* length);

  void Drain();

  std::string bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
  std::function<bool(std::string_view)> drain_;
  size_t drain_every_ = 0;
};

#endif  // BREAKOUT_HOST_SERIALIZE_H_
