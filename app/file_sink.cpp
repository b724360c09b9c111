#include "app/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

FileSink::FileSink() : stream_(this) {
  buf_[0].reset(new char[kBufferSize]);
  setp(buf_[0].get(), buf_[0].get() + kBufferSize);
}

FileSink::~FileSink() {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    writer_.join();
  }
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

void FileSink::Reserve(size_t n) {
  // Small files (one buffer) are written as they are.
  if (!reserving_ || written_ + n <= reserved_ || written_ + n <= kBufferSize || fd_ < 0) return;
  // Ahead in growing steps, without changing the file's size: writing into
  // space the file already has is cheaper than having each block found as
  // it fills, and the file system has nothing left to allocate when the
  // file is renamed over an older one. Where it cannot be done (another
  // file system, no room) the writes go on without, and say why they fail.
  const uint64_t step = std::max<uint64_t>(kReserveStep, reserved_ / 2);
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                static_cast<off_t>(step)) != 0) {
    reserving_ = false;  // no more tries
    return;
  }
  reserved_ += step;
}

void FileSink::WriteOut(const char* data, size_t n) {
  Reserve(n);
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
      error_ = fd_ < 0 ? EBADF : (got < 0 ? errno : EIO);
      break;
    }
    data += got;
    n -= static_cast<size_t>(got);
    written_ += static_cast<uint64_t>(got);
  }
}

void FileSink::WriterLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return pending_ != nullptr || quit_; });
    if (pending_ == nullptr) return;  // quit with nothing left to write
    const char* data = pending_;
    const size_t n = pending_size_;
    lock.unlock();
    WriteOut(data, n);
    lock.lock();
    pending_ = nullptr;
    cv_.notify_all();
  }
}

void FileSink::WaitForWriter() {
  if (!writer_.joinable()) return;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return pending_ == nullptr; });
}

void FileSink::Drain() {
  const size_t n = static_cast<size_t>(pptr() - pbase());
  if (n == 0) return;
  last_ = static_cast<unsigned char>(pptr()[-1]);
  if (!writer_.joinable()) {
    buf_[1].reset(new char[kBufferSize]);
    writer_ = std::thread(&FileSink::WriterLoop, this);
  }
  WaitForWriter();  // the other buffer is free again
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = pbase();
    pending_size_ = n;
  }
  cv_.notify_all();
  current_ ^= 1;
  setp(buf_[current_].get(), buf_[current_].get() + kBufferSize);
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
  size_t left = static_cast<size_t>(n);
  if (left >= kBufferSize) {
    // A block at least a buffer long goes to the file as it is, after what
    // is buffered, on this thread while the writer is idle: copying it
    // through the buffers would cost a pass over it and save no write.
    Drain();
    WaitForWriter();
    last_ = static_cast<unsigned char>(s[left - 1]);
    WriteOut(s, left);
    return n;
  }
  while (left > 0) {
    size_t room = static_cast<size_t>(epptr() - pptr());
    if (room == 0) {
      Drain();
      room = kBufferSize;
    }
    const size_t take = left < room ? left : room;
    std::memcpy(pptr(), s, take);
    pbump(static_cast<int>(take));
    s += take;
    left -= take;
  }
  return n;
}

int FileSink::sync() { return 0; }  // Close writes everything out

bool FileSink::Close(int* err) {
  if (writer_.joinable() || pptr() > pbase()) {
    if (!writer_.joinable()) {
      // A small file: written here, no thread needed.
      last_ = pptr() > pbase() ? static_cast<unsigned char>(pptr()[-1]) : last_;
      WriteOut(pbase(), static_cast<size_t>(pptr() - pbase()));
      setp(buf_[current_].get(), buf_[current_].get() + kBufferSize);
    } else {
      Drain();
      {
        std::lock_guard<std::mutex> lock(mu_);
        quit_ = true;
      }
      cv_.notify_all();
      writer_.join();
    }
  }
  if (fd_ >= 0) {
    // Space reserved past the end is given back.
    if (reserved_ > written_ && error_ == 0 && ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
      error_ = errno;
    }
    if (close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  *err = error_;
  return error_ == 0;
}
