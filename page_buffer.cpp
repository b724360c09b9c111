/*
 * Collects page bytes in one block and passes them on in one of two modes, told apart by whether
 * out_ is null. With a stream, a full block is written out and reused. Without one, the block
 * grows inside the caller's HeldBytes until limit_ would be passed; Release then fetches the
 * stream, writes what is held and changes the mode for good. Append comes here only when a text
 * does not fit.
 */
#include "page_buffer.h"

#include <algorithm>
#include <charconv>

#include "host/html.h"

PageBuffer::PageBuffer(std::ostream& out)
    : out_(&out), data_(new char[kPiece]), capacity_(kPiece), own_(data_) {}

PageBuffer::PageBuffer(HeldBytes* held, size_t limit, std::function<std::ostream&()> release)
    : data_(held->data.get()),
      capacity_(std::min(held->capacity, std::max(limit, kPiece))),
      held_(held),
      limit_(std::max(limit, kPiece)),
      release_(std::move(release)) {
  held_->size = 0;
  if (capacity_ < kPiece) Grow(kPiece);
}

PageBuffer::~PageBuffer() {
  if (out_ != nullptr) {
    Flush();
  } else {
    held_->size = size_;
  }
}

void PageBuffer::Grow(size_t want) {
  // Doubling keeps repeated copying rare, and the limit caps it. With 64 KiB full and 70 KiB
  // wanted, the result is 128 KiB, or 100 KiB under a limit of 100 KiB.
  const size_t capacity = std::min(std::max({want, 2 * capacity_, kPiece}), std::max(limit_, want));
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (size_ > 0) std::memcpy(bigger.get(), data_, size_);
  held_->data = std::move(bigger);
  held_->capacity = capacity;
  data_ = held_->data.get();
  capacity_ = capacity;
}

void PageBuffer::Release() {
  // release_ may block until the stream is free. out_ must be set before Flush, which does nothing
  // while it is null.
  std::ostream& out = release_();
  out_ = &out;
  held_->size = 0;
  Flush();
}

void PageBuffer::MakeRoom(size_t n) {
  if (out_ == nullptr) {
    if (size_ + n <= limit_) {
      Grow(size_ + n);
      return;
    }
    Release();
  }
  Flush();
}

void PageBuffer::AppendLong(std::string_view text) {
  // Not empty: it did not fit.
  if (out_ == nullptr) {
    if (size_ + text.size() <= limit_) {
      Grow(size_ + text.size());
      std::memcpy(data_ + size_, text.data(), text.size());
      size_ += text.size();
      return;
    }
    Release();
  }
  Flush();
  if (text.size() < capacity_) {
    std::memcpy(data_, text.data(), text.size());
    size_ = text.size();
  } else {
    out_->write(text.data(), static_cast<std::streamsize>(text.size()));
  }
}

void PageBuffer::AppendEscaped(std::string_view text) {
  while (!text.empty()) {
    // Counts input characters, each taken at its longest escaped form, so EscapeTo cannot run past
    // the block.
    size_t room = (capacity_ - size_) / html::kMaxReference;
    if (room == 0) {
      MakeRoom(kPiece);
      room = (capacity_ - size_) / html::kMaxReference;
    }
    const std::string_view part = text.substr(0, room);
    size_ = static_cast<size_t>(html::EscapeTo(data_ + size_, part) - data_);
    text.remove_prefix(part.size());
  }
}

void PageBuffer::AppendInt(int64_t value) {
  // The longest int64_t value takes 20 characters with its sign.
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
  if (size_ == 0 || out_ == nullptr) return;
  out_->write(data_, static_cast<std::streamsize>(size_));
  size_ = 0;
}
