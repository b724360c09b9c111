#include "page_buffer.h"

#include <charconv>

#include "host/html.h"

PageBuffer::PageBuffer(std::ostream& out) : out_(out) { bytes_.reserve(kPiece + kPiece / 4); }

void PageBuffer::AppendEscaped(std::string_view text) { html::AppendEscaped(&bytes_, text); }

void PageBuffer::AppendInt(int64_t value) {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  bytes_.append(digits, static_cast<size_t>(r.ptr - digits));
}

void PageBuffer::AppendLink(std::string_view target, std::string_view label) {
  bytes_.append("<a href='", 9);
  if (html::IsSafeLinkTarget(target)) {
    html::AppendEscaped(&bytes_, target);
  } else {
    bytes_.push_back('#');
  }
  bytes_.append("'>", 2);
  html::AppendEscaped(&bytes_, label);
  bytes_.append("</a>", 4);
}

void PageBuffer::Flush() {
  if (bytes_.empty()) return;
  out_.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  bytes_.clear();
}
