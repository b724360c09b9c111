#include "app/log_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kRawBlockSize = 256 * 1024;

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool IsGzipMagic(const unsigned char* p) { return p[0] == 0x1f && p[1] == 0x8b; }

}  // namespace

// The gzip side of a ".gz" input: raw bytes in, one member after another.
struct LogReader::Inflater {
  z_stream z{};
  bool initialized = false;
  bool member_done = false;  // the last member ended; look for another
  bool raw_eof = false;
  bool finished = false;  // no more members
  std::unique_ptr<char[]> in{new char[kRawBlockSize]};

  ~Inflater() {
    if (initialized) inflateEnd(&z);
  }
  unsigned char* in_start() { return reinterpret_cast<unsigned char*>(in.get()); }
};

LogReader::LogReader() = default;

LogReader::~LogReader() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

size_t LogReader::buffer_capacity() const {
  size_t n = buf_ ? kBlockSize : 0;
  if (gz_) n += kRawBlockSize;
  return n;
}

bool LogReader::Fail(const std::string& what) {
  error_ = name_ + ": " + what;
  eof_ = true;
  return false;
}

bool LogReader::Open(const std::string& path, std::string* error) {
  name_ = path == "-" ? "standard input" : path;
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = name_ + ": " + std::strerror(errno);
      return false;
    }
    owns_fd_ = true;
  }
  struct stat st;
  if (::fstat(fd_, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      *error = name_ + ": is a directory";
      return false;
    }
    if (S_ISREG(st.st_mode)) input_size_ = static_cast<uint64_t>(st.st_size);
  }
#ifdef POSIX_FADV_SEQUENTIAL
  if (input_size_ > 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  buf_.reset(new char[kBlockSize]);

  plain_ = owns_fd_ && input_size_ > 0 && !EndsWith(path, ".gz");
  if (path != "-" && EndsWith(path, ".gz")) {
    gz_.reset(new Inflater);
    if (inflateInit2(&gz_->z, 16 + MAX_WBITS) != Z_OK) {
      *error = name_ + ": cannot start gzip decoder";
      return false;
    }
    gz_->initialized = true;
    // The file must start with the gzip magic bytes.
    size_t have = 0;
    while (have < 2) {
      size_t got = 0;
      if (!ReadRaw(gz_->in.get() + have, kRawBlockSize - have, &got)) {
        *error = error_;
        return false;
      }
      if (got == 0) break;
      have += got;
    }
    if (have < 2 || !IsGzipMagic(gz_->in_start())) {
      *error = name_ + ": not gzip data";
      return false;
    }
    gz_->z.next_in = gz_->in_start();
    gz_->z.avail_in = static_cast<uInt>(have);
  }

  // Read ahead for head(). A read error here is kept for Next to report
  // after the lines before it.
  while (end_ < kHeadSize && Fill()) {
  }
  if (!error_.empty()) eof_ = true;
  head_.assign(buf_.get(), std::min(end_, kHeadSize));
  return true;
}

bool LogReader::ReadRaw(char* dst, size_t capacity, size_t* got) {
  for (;;) {
    ssize_t n = ::read(fd_, dst, capacity);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      input_read_ += *got;
      return true;
    }
    if (errno == EINTR) continue;
    return Fail(std::string("read error: ") + std::strerror(errno));
  }
}

bool LogReader::Inflate(size_t* produced) {
  Inflater& g = *gz_;
  *produced = 0;
  while (!g.finished) {
    if (g.member_done) {
      // Another member follows only where the gzip magic stands; anything
      // else after a complete member is trailing padding and ends the data.
      if (g.z.avail_in < 2 && !g.raw_eof) {
        size_t keep = g.z.avail_in;
        if (keep) g.in[0] = static_cast<char>(*g.z.next_in);
        size_t got = 0;
        if (!ReadRaw(g.in.get() + keep, kRawBlockSize - keep, &got)) return false;
        if (got == 0) g.raw_eof = true;
        g.z.next_in = g.in_start();
        g.z.avail_in = static_cast<uInt>(keep + got);
        continue;
      }
      if (g.z.avail_in < 2 || !IsGzipMagic(g.z.next_in)) {
        g.finished = true;
        break;
      }
      inflateReset(&g.z);
      g.member_done = false;
    }
    if (g.z.avail_in == 0 && !g.raw_eof) {
      size_t got = 0;
      if (!ReadRaw(g.in.get(), kRawBlockSize, &got)) return false;
      if (got == 0) g.raw_eof = true;
      g.z.next_in = g.in_start();
      g.z.avail_in = static_cast<uInt>(got);
    }
    size_t room = kBlockSize - end_;
    g.z.next_out = reinterpret_cast<unsigned char*>(buf_.get() + end_);
    g.z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&g.z, Z_NO_FLUSH);
    *produced = room - g.z.avail_out;
    if (rc == Z_STREAM_END) {
      g.member_done = true;
    } else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
      return Fail(std::string("corrupt gzip data") + (g.z.msg ? std::string(" (") + g.z.msg + ")" : ""));
    } else if (rc == Z_MEM_ERROR) {
      return Fail("out of memory while decompressing");
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return Fail("gzip decoder error");
    }
    if (*produced > 0) return true;
    if (!g.member_done && g.z.avail_in == 0 && g.raw_eof) return Fail("truncated gzip data");
  }
  return true;
}

bool LogReader::Fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  size_t got = 0;
  if (gz_) {
    if (!Inflate(&got)) return false;
  } else {
    if (!ReadRaw(buf_.get() + end_, kBlockSize - end_, &got)) return false;
  }
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += got;
  produced_ += got;
  return true;
}

bool LogReader::Next(std::string_view* line, bool* too_long) {
  *too_long = false;
  if (!buf_) return false;
  for (;;) {
    const char* start = buf_.get() + pos_;
    size_t avail = end_ - pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
    if (skipping_) {
      // Inside a too-long line: drop bytes up to and including its '\n'.
      if (nl != nullptr) {
        pos_ += static_cast<size_t>(nl - start) + 1;
      } else {
        pos_ = end_;
        if (Fill()) continue;
        if (!error_.empty()) return false;
      }
      skipping_ = false;
      ++line_number_;
      *line = std::string_view();
      *too_long = true;
      return true;
    }
    size_t len;
    if (nl != nullptr) {
      len = static_cast<size_t>(nl - start);
      pos_ += len + 1;
    } else if (avail > kMaxLineLength + 1) {
      // Too long whatever follows, even a "\r\n": stop holding it.
      skipping_ = true;
      pos_ = end_;
      continue;
    } else if (Fill()) {
      continue;
    } else if (!error_.empty() || pos_ == end_) {
      return false;
    } else {
      // The last line, without '\n'. Fill may have moved it to the front.
      start = buf_.get() + pos_;
      len = end_ - pos_;
      pos_ = end_;
    }
    ++line_number_;
    if (len > 0 && start[len - 1] == '\r') --len;
    if (len > kMaxLineLength) {
      *line = std::string_view();
      *too_long = true;
    } else {
      *line = std::string_view(start, len);
    }
    return true;
  }
}

bool LogReader::Seek(uint64_t target) {
  if (!plain_ || !error_.empty() || target <= produced_) return false;
  char before = 0;
  ssize_t n;
  do {
    n = ::pread(fd_, &before, 1, static_cast<off_t>(target - 1));
  } while (n < 0 && errno == EINTR);
  if (n != 1 || before != '\n') return false;
  if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) != static_cast<off_t>(target)) return false;
  pos_ = end_ = 0;
  produced_ = target;
  input_read_ = target;
  eof_ = false;
  return true;
}

bool LogReader::SkipTo(uint64_t target, std::string* error, uint64_t lines) {
  if (!buf_ || line_number_ != 0 || offset() != 0) {
    *error = name_ + ": cannot skip after reading has begun";
    return false;
  }
  // Every line ends in a byte of its own, so no more lines than bytes.
  if (lines != kUnknownLines && lines <= target && Seek(target)) {
    line_number_ = lines;
    return true;
  }
  while (offset() < target) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(end_ - pos_, target - offset()));
    const char* p = buf_.get() + pos_;
    const char* stop = p + take;
    while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', stop - p))) {
      ++line_number_;
      p = nl + 1;
    }
    pos_ += take;
    if (offset() < target && !Fill()) {
      *error = error_.empty() ? name_ + ": ends before byte " + std::to_string(target) : error_;
      return false;
    }
  }
  return true;
}
