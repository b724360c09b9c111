// PageBuffer: gathers the bytes of a report page and hands them to its
// stream with out.write in pieces of 64 KiB, so that writing a page costs
// one stream call per piece, not one per cell. It never holds more than one
// piece: a text that does not fit goes out with what was held before it.
// Flush and the destructor hand over the rest.
//
// Made over HeldBytes instead, it keeps a whole part of a page in memory
// for a later writer (see ParallelPage), the bytes laid down where they
// stay, up to a limit; past it, the stream the rest goes to is asked for
// once, what is held goes to it first, and from then on it is as above.
#ifndef BREAKOUT_PAGE_BUFFER_H_
#define BREAKOUT_PAGE_BUFFER_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>

// Memory for the bytes of a page part; its capacity is kept from use to
// use, so that it is allocated again only for a larger part.
struct HeldBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  size_t capacity = 0;
};

class PageBuffer {
 public:
  static constexpr size_t kPiece = 64 * 1024;

  explicit PageBuffer(std::ostream& out);
  // Appends go to held->data from its start; held->size says how many once
  // the buffer is gone. Past `limit` bytes (at least kPiece), release() is
  // called, once, and gives the stream for everything; held->size is then 0.
  PageBuffer(HeldBytes* held, size_t limit, std::function<std::ostream&()> release);
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  void Append(std::string_view text) {
    if (text.size() <= capacity_ - size_) {
      if (text.empty()) return;  // its data() may be null
      std::memcpy(data_ + size_, text.data(), text.size());
      size_ += text.size();
    } else {
      AppendLong(text);
    }
  }
  void Append(char c) {
    if (size_ == capacity_) MakeRoom(1);
    data_[size_++] = c;
  }
  // The text with & < > " ' as character references (html::AppendEscaped).
  void AppendEscaped(std::string_view text);
  // The number in decimal.
  void AppendInt(int64_t value);
  // <a href='target'>label</a>, both escaped; a target that is not a safe
  // link (html::IsSafeLinkTarget) is written as '#'.
  void AppendLink(std::string_view target, std::string_view label);

  // The bytes held now: while holding for a later writer, every byte
  // appended so far.
  size_t size() const { return size_; }

  // While holding for a later writer: forgets the bytes held, which the
  // caller has taken, and goes on from the start of the same memory.
  void Discard() {
    if (out_ == nullptr) size_ = 0;
  }

  // Hands every byte held to the stream; holding for a later writer, it
  // keeps them until there is a stream.
  void Flush();

 private:
  void AppendLong(std::string_view text);
  // At least n <= kPiece bytes free after the ones held.
  void MakeRoom(size_t n);
  // Holding: a buffer of at least `want` bytes, the held ones in it.
  void Grow(size_t want);
  // Holding: from now on to the stream, what is held first.
  void Release();

  std::ostream* out_ = nullptr;  // null while holding for a later writer
  char* data_;
  size_t size_ = 0;
  size_t capacity_;
  std::unique_ptr<char[]> own_;  // the piece, when writing to a stream from the start
  HeldBytes* held_ = nullptr;
  size_t limit_ = 0;
  std::function<std::ostream&()> release_;
};

#endif  // BREAKOUT_PAGE_BUFFER_H_
