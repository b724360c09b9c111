#include "page_buffer.h"

#include <charconv>

#include "host/html.h"

void PageBuffer::AppendLong(std::string_view text) {
  Flush();
  if (text.size() < kPiece) {  // not empty: it did not fit
    std::memcpy(bytes_.get(), text.data(), text.size());
    size_ = text.size();
  } else {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
}

void PageBuffer::AppendEscaped(std::string_view text) {
  while (!text.empty()) {
    size_t room = (kPiece - size_) / html::kMaxReference;
    if (room == 0) {
      Flush();
      room = kPiece / html::kMaxReference;
    }
    const std::string_view part = text.substr(0, room);
    size_ = static_cast<size_t>(html::EscapeTo(bytes_.get() + size_, part) - bytes_.get());
    text.remove_prefix(part.size());
  }
}

void PageBuffer::AppendInt(int64_t value) {
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  Append(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
}

void PageBuffer::AppendLink(std::string_view target, std::string_view label) {
  Append("<a href='");
  if (html::IsSafeLinkTarget(target)) {
    AppendEscaped(target);
  } else {
    Append('#');
  }
  Append("'>");
  AppendEscaped(label);
  Append("</a>");
}

void PageBuffer::Flush() {
  if (size_ == 0) return;
  out_.write(bytes_.get(), static_cast<std::streamsize>(size_));
  size_ = 0;
}
