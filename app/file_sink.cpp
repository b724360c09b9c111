#include "app/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FileSink::FileSink() : buf_(new char[kBufferSize]), stream_(this) {
  setp(buf_.get(), buf_.get() + kBufferSize);
}

FileSink::~FileSink() {
  if (fd_ >= 0) close(fd_);
}

bool FileSink::Create(const std::string& path, int* err) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    *err = errno;
    return false;
  }
  return true;
}

int FileSink::last_byte() const {
  if (pptr() > pbase()) return static_cast<unsigned char>(pptr()[-1]);
  return last_;
}

void FileSink::WriteOut(const char* data, size_t n) {
  if (n == 0) return;
  last_ = static_cast<unsigned char>(data[n - 1]);
  while (n > 0 && error_ == 0) {
    if (written_ >= fail_after_) {
      error_ = ENOSPC;
      break;
    }
    size_t chunk = n;
    if (fail_after_ - written_ < chunk) chunk = static_cast<size_t>(fail_after_ - written_);
    const ssize_t got = fd_ >= 0 ? write(fd_, data, chunk) : -1;
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error_ = got < 0 ? errno : EIO;
      if (fd_ < 0) error_ = EBADF;
      break;
    }
    data += got;
    n -= static_cast<size_t>(got);
    written_ += static_cast<uint64_t>(got);
  }
}

bool FileSink::Drain() {
  WriteOut(pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(buf_.get(), buf_.get() + kBufferSize);
  return error_ == 0;
}

FileSink::int_type FileSink::overflow(int_type c) {
  Drain();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize FileSink::xsputn(const char* s, std::streamsize n) {
  const size_t room = static_cast<size_t>(epptr() - pptr());
  const size_t len = static_cast<size_t>(n);
  if (len <= room) {
    std::memcpy(pptr(), s, len);
    pbump(static_cast<int>(len));
    return n;
  }
  Drain();
  if (len >= kBufferSize / 2) {
    WriteOut(s, len);
  } else {
    std::memcpy(pptr(), s, len);
    pbump(static_cast<int>(len));
  }
  return n;
}

int FileSink::sync() {
  Drain();
  return 0;
}

bool FileSink::Close(int* err) {
  Drain();
  if (fd_ >= 0) {
    if (close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  *err = error_;
  return error_ == 0;
}
