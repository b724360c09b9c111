// PageBuffer: gathers the bytes of a report page and hands them to its
// stream with out.write in pieces of 64 KiB, so that writing a page costs
// one stream call per piece, not one per cell. It never holds more than one
// piece: a text that does not fit goes out with what was held before it.
// Flush and the destructor hand over the rest.
#ifndef BREAKOUT_PAGE_BUFFER_H_
#define BREAKOUT_PAGE_BUFFER_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

class PageBuffer {
 public:
  static constexpr size_t kPiece = 64 * 1024;

  explicit PageBuffer(std::ostream& out) : out_(out), bytes_(new char[kPiece]) {}
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { Flush(); }

  void Append(std::string_view text) {
    if (text.size() <= kPiece - size_) {
      if (text.empty()) return;  // its data() may be null
      std::memcpy(bytes_.get() + size_, text.data(), text.size());
      size_ += text.size();
    } else {
      AppendLong(text);
    }
  }
  void Append(char c) {
    if (size_ == kPiece) Flush();
    bytes_[size_++] = c;
  }
  // The text with & < > " ' as character references (html::AppendEscaped).
  void AppendEscaped(std::string_view text);
  // The number in decimal.
  void AppendInt(int64_t value);
  // <a href='target'>label</a>, both escaped; a target that is not a safe
  // link (html::IsSafeLinkTarget) is written as '#'.
  void AppendLink(std::string_view target, std::string_view label);

  // Hands every byte held to the stream.
  void Flush();

 private:
  void AppendLong(std::string_view text);

  std::ostream& out_;
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
};

#endif  // BREAKOUT_PAGE_BUFFER_H_
