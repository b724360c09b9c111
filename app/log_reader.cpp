/*
 * Turns a file or standard input, plain or compressed, into text lines handed out as views into
 * one buffer. Open looks at the first bytes to choose a decoder or none, then reads ahead; Next
 * cuts lines, and SkipTo moves the start forward, but only before the first line is taken. ReadRaw
 * feeds either buf_ directly or Raw::in, from which Decode fills buf_; Fill hides the difference.
 * The unread text is buf_ from pos_ to end_. Fail keeps a message in error_ and stops further
 * reading, while lines already buffered can still be delivered.
 */
#include "app/log_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/decompressor.h"

namespace {

// Also caps the first reads in Open, so the bytes found there fit when copied into Raw::in. buf_
// must be at least this large.
constexpr size_t kRawBlockSize = 256 * 1024;

}  // namespace

// The compressed side of an input: raw bytes in, one stream after another.
struct LogReader::Raw {
  std::unique_ptr<Decompressor> decoder;
  std::unique_ptr<char[]> in{new char[kRawBlockSize]};
  const char* next = nullptr;  // first raw byte not yet decoded
  size_t avail = 0;            // raw bytes from next on
  bool eof = false;            // every raw byte is in `in` or decoded
  bool stream_done = false;    // the last stream ended; look for another
  bool finished = false;       // no more streams
};

LogReader::LogReader() = default;

LogReader::~LogReader() {
  // Standard input is not ours to close; owns_fd_ is set only after a successful open.
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

// Counts the two blocks held here, not head_ or the decoder's own memory.
size_t LogReader::buffer_capacity() const {
  size_t n = buf_ ? kBlockSize : 0;
  if (raw_) n += kRawBlockSize;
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
    // Set before the checks below, so the destructor closes the descriptor when they fail.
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

  // The first bytes tell compressed input from text, whatever its name.
  size_t have = 0;
  // A pipe may return fewer bytes than asked, so keep reading until there are enough or the input
  // ends.
  while (have < Decompressor::kMagicBytes) {
    size_t got = 0;
    if (!ReadRaw(buf_.get() + have, kRawBlockSize - have, &got)) {
      *error = error_;
      return false;
    }
    if (got == 0) break;
    have += got;
  }
  std::string why;
  std::unique_ptr<Decompressor> decoder =
      Decompressor::ForData(std::string_view(buf_.get(), have), &why);
  if (!why.empty()) {
    *error = name_ + ": " + why;
    return false;
  }
  if (decoder) {
    raw_.reset(new Raw);
    raw_->decoder = std::move(decoder);
    // These bytes are compressed, so they move to the raw side; end_ is not advanced and decoded
    // text overwrites them in buf_.
    std::memcpy(raw_->in.get(), buf_.get(), have);
    raw_->next = raw_->in.get();
    raw_->avail = have;
  } else {
    end_ = have;
    produced_ = have;
  }
  // Seek needs text offsets to equal file offsets, which holds only for an uncompressed file
  // opened here and read from its start.
  plain_ = owns_fd_ && input_size_ > 0 && !raw_;

  // Read ahead for head(). A read error here is kept for Next to report
  // after the lines before it.
  while (end_ < kHeadSize && Fill()) {
  }
  if (!error_.empty()) eof_ = true;
  // A copy, because later Fill calls move and overwrite buf_.
  head_.assign(buf_.get(), std::min(end_, kHeadSize));
  const std::string not_text = NotTextKind(head_);
  if (!not_text.empty()) {
    *error = name_ + ": not a text log: " +
             (raw_ ? std::string(raw_->decoder->kind()) + " data holding " : "") + not_text;
    return false;
  }
  return true;
}

// True with *got at 0 means the end of input, so capacity must not be 0: a full buffer would look
// like the end.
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

// Moves the undecoded bytes to the front and reads behind them. The block must not be full on
// entry, or the empty read would set eof.
bool LogReader::Refill() {
  Raw& r = *raw_;
  if (r.avail > 0) std::memmove(r.in.get(), r.next, r.avail);
  r.next = r.in.get();
  size_t got = 0;
  if (!ReadRaw(r.in.get() + r.avail, kRawBlockSize - r.avail, &got)) return false;
  if (got == 0) r.eof = true;
  r.avail += got;
  return true;
}

// On true, either the decoder is restarted at a new stream or finished is set. A start marker may
// be split across reads, hence the refill first.
bool LogReader::NextStream() {
  Raw& r = *raw_;
  for (;;) {
    if (r.avail < Decompressor::kMagicBytes && !r.eof) {
      if (!Refill()) return false;
      continue;
    }
    if (r.avail == 0) {
      r.finished = true;
      return true;
    }
    if (r.decoder->StartsStream(std::string_view(r.next, r.avail))) break;
    // Zero bytes after the last stream are padding; anything else is not
    // what the tools write, and lines may be missing.
    const char* p = r.next;
    while (p < r.next + r.avail && *p == 0) ++p;
    if (p < r.next + r.avail) {
      return Fail(std::string("unexpected bytes after the end of the ") + r.decoder->kind() +
                  " data (damaged?)");
    }
    r.avail = 0;
  }
  std::string why;
  if (!r.decoder->Restart(&why)) return Fail(why);
  r.stream_done = false;
  return true;
}

// Returns as soon as there is some text. True with *produced at 0 means that all streams are
// finished.
bool LogReader::Decode(size_t* produced) {
  Raw& r = *raw_;
  *produced = 0;
  char* out = buf_.get() + end_;
  size_t room = kBlockSize - end_;
  while (!r.finished) {
    if (r.stream_done) {
      if (!NextStream()) return false;
      continue;
    }
    if (r.avail == 0 && !r.eof && !Refill()) return false;
    const size_t in_before = r.avail, room_before = room;
    std::string why;
    const Decompressor::Result res = r.decoder->Decode(&r.next, &r.avail, &out, &room, r.eof, &why);
    if (res == Decompressor::kError)
      return Fail(std::string("corrupt ") + r.decoder->kind() + " data (" + why + ")");
    if (res == Decompressor::kRefused) return Fail(why);
    if (res == Decompressor::kStreamEnd) r.stream_done = true;
    *produced += room_before - room;
    if (*produced > 0) return true;
    // Using input without making text, as with a header, still counts as progress. A stream end
    // goes round to NextStream.
    if (res != Decompressor::kProgress || in_before != r.avail) continue;
    // Nothing used and nothing made: the decoder needs more than is here.
    if (r.eof) return Fail(std::string("truncated ") + r.decoder->kind() + " data");
    // The decoder is stuck with a full block, and Refill would have no room to add to it.
    if (r.avail == kRawBlockSize)
      return Fail(std::string("corrupt ") + r.decoder->kind() + " data");
    if (!Refill()) return false;
  }
  return true;
}

// Drops consumed text to make room: with pos_ 100 and end_ 150, 50 bytes move to the front and new
// ones land at 50. This invalidates earlier views and pointers into buf_.
bool LogReader::Fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  size_t got = 0;
  if (raw_) {
    if (!Decode(&got)) return false;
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

// The view lasts only until the next call that fills buf_. A too-long line comes back empty with
// *too_long set, and is still counted.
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
        // At a plain end of input the unfinished long line is still reported; after an error it is
        // not.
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
      // With a limit of 10, 11 bytes could be ten and a '\r', but 12 cannot fit.
      pos_ = end_;
      continue;
    } else if (Fill()) {
      continue;
    } else if (!error_.empty() || pos_ == end_) {
      // After an error the partial line is held back, as its real end is unknown. With nothing
      // left, "a\n" gives one line, not an empty second.
      return false;
    } else {
      // The last line, without '\n'. Fill may have moved it to the front.
      start = buf_.get() + pos_;
      len = end_ - pos_;
      pos_ = end_;
    }
    ++line_number_;
    // Drops one '\r' before the length check, so it does not count towards the limit.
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

// False means that SkipTo must scan instead, not that the input failed. pread leaves the file
// position alone, so that scan can go on. Refusing targets up to produced_ also keeps target - 1
// from wrapping at 0.
bool LogReader::Seek(uint64_t target) {
  if (!plain_ || !error_.empty() || target <= produced_) return false;
  char before = 0;
  ssize_t n;
  do {
    n = ::pread(fd_, &before, 1, static_cast<off_t>(target - 1));
  } while (n < 0 && errno == EINTR);
  if (n != 1 || before != '\n') return false;
  if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) != static_cast<off_t>(target))
    return false;
  // The text read ahead lies before target, so it is discarded.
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
    // Stops at target even inside the buffer: with 100 bytes unread and 30 to go, it takes 30.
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
