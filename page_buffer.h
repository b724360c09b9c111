// PageBuffer: gathers the bytes of a report page and hands them to its
// stream with out.write in pieces of about 64 KiB, so that writing a page
// costs one stream call per piece, not one per cell. Appending never hands
// anything over; Step does once a piece is full, Flush and the destructor
// hand over the rest. What the buffer holds at once is one piece plus
// whatever was appended since the last Step.
#ifndef BREAKOUT_PAGE_BUFFER_H_
#define BREAKOUT_PAGE_BUFFER_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

class PageBuffer {
 public:
  static constexpr size_t kPiece = 64 * 1024;

  explicit PageBuffer(std::ostream& out);
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { Flush(); }

  void Append(std::string_view text) { bytes_.append(text.data(), text.size()); }
  void Append(char c) { bytes_.push_back(c); }
  // The text with & < > " ' as character references.
  void AppendEscaped(std::string_view text);
  // The number in decimal.
  void AppendInt(int64_t value);
  // <a href='target'>label</a>, both escaped; a target that is not a safe
  // link (html::IsSafeLinkTarget) is written as '#'.
  void AppendLink(std::string_view target, std::string_view label);

  // Hands the bytes to the stream once they fill a piece.
  void Step() {
    if (bytes_.size() >= kPiece) Flush();
  }
  // Hands every byte held to the stream.
  void Flush();

 private:
  std::ostream& out_;
  std::string bytes_;
};

#endif  // BREAKOUT_PAGE_BUFFER_H_
