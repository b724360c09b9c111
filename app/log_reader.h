// LogReader: reads one access log (a file, or "-" for standard input) and
// hands out its lines. Input compressed with gzip, bzip2, xz or zstd, told
// by its first bytes, is decompressed while read, several streams in a row
// too. It reads in large blocks into one buffer
// of fixed size and returns each line as a view into it: no allocation per
// line, and memory stays bounded whatever the input holds. A line longer
// than kMaxLineLength is reported once as too long and skipped without ever
// being held whole.
//
// A LogReader is opened once. Not thread-safe; not copyable.
#ifndef BREAKOUT_APP_LOG_READER_H_
#define BREAKOUT_APP_LOG_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class LogReader {
 public:
  static constexpr size_t kBlockSize = 1 << 20;        // uncompressed buffer
  static constexpr size_t kMaxLineLength = 64 * 1024;  // longest line returned
  static constexpr size_t kHeadSize = 4096;            // bytes kept for head()

  LogReader();
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // Opens `path` and reads ahead up to kHeadSize bytes for head(). False,
  // with one line naming the file in *error, when the file is missing, a
  // directory, unreadable, or its content is not text (binary, or another
  // compressed or archive format), compressed or not.
  bool Open(const std::string& path, std::string* error);

  // The next line, without its '\n' and without a '\r' right before it; a
  // last line without '\n' is a line too. The view is valid until the next
  // call. A line longer than kMaxLineLength gives *too_long = true and an
  // empty view, once. False at the end of input or on a read error, when
  // error() says what went wrong.
  bool Next(std::string_view* line, bool* too_long);

  // Discards the uncompressed bytes before `offset`, counting the lines
  // they end, so that line_number() goes on from there. Only before the
  // first Next. False, with a message naming the file, when the input ends
  // before `offset` or cannot be read.
  //
  // `lines`, when known, is how many lines those bytes end (as a saved
  // state remembers it). A plain file then goes straight to `offset`
  // without reading what lies before, as long as a line ends right there
  // and that many lines fit; otherwise the bytes are read and counted.
  static constexpr uint64_t kUnknownLines = UINT64_MAX;
  bool SkipTo(uint64_t offset, std::string* error, uint64_t lines = kUnknownLines);

  // The first min(kHeadSize, total) bytes of the uncompressed content.
  std::string_view head() const { return head_; }

  // 1-based number of the last line returned (lines skipped by SkipTo count).
  uint64_t line_number() const { return line_number_; }
  // Uncompressed bytes consumed through the end of the last line returned.
  uint64_t offset() const { return produced_ - (end_ - pos_); }
  // Bytes of the file itself read so far, and its size (0 when not known,
  // as for a pipe): together a share of progress.
  uint64_t input_bytes_read() const { return input_read_; }
  uint64_t input_size() const { return input_size_; }
  // The name used in messages: the path, or "standard input" for "-".
  const std::string& name() const { return name_; }
  // Empty unless a read failed.
  const std::string& error() const { return error_; }
  // Bytes of buffer this reader holds; fixed once open.
  size_t buffer_capacity() const;
  // For a named, uncompressed regular file: its descriptor, which others
  // may read at any offset (pread) without disturbing this reader; else -1.
  int plain_file() const { return plain_ ? fd_ : -1; }
  // Whether the input is compressed: its size then says nothing of how
  // much text it holds, and it does not grow.
  bool compressed() const { return raw_ != nullptr; }

 private:
  struct Raw;

  bool Fail(const std::string& what);
  // Appends more uncompressed bytes after end_ (moving the unconsumed ones
  // to the front first). False at end of input (eof_) or on error (error_).
  bool Fill();
  bool ReadRaw(char* dst, size_t capacity, size_t* got);
  // Decompresses into the buffer after end_; Refill reads more raw bytes
  // after those not yet decoded; NextStream starts the stream that follows
  // one that ended (or finds the end).
  bool Decode(size_t* produced);
  bool Refill();
  bool NextStream();
  // Moves a plain file's reading to `offset`, where a line must end; false
  // (nothing changed) when it cannot.
  bool Seek(uint64_t offset);

  std::string name_;
  std::string error_;
  std::string head_;
  int fd_ = -1;
  bool owns_fd_ = false;
  bool plain_ = false;
  bool eof_ = false;
  bool skipping_ = false;  // inside a too-long line
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;  // first unconsumed byte of buf_
  size_t end_ = 0;  // end of valid bytes in buf_
  uint64_t produced_ = 0;
  uint64_t line_number_ = 0;
  uint64_t input_read_ = 0;
  uint64_t input_size_ = 0;
  std::unique_ptr<Raw> raw_;  // set for compressed input
};

#endif  // BREAKOUT_APP_LOG_READER_H_
