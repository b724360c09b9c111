// FileSink: an output stream into a new file, through large buffers, that
// remembers the first write error instead of throwing. Used for report
// pages, which can be hundreds of megabytes and are written as they are
// made rather than held in memory. Once a file outgrows one buffer, a
// thread of the sink's own writes the full buffers out while the next one
// fills, so that making the page and writing it overlap; a block at least
// a buffer long is written as it is, without going through the buffers.
#ifndef BREAKOUT_APP_FILE_SINK_H_
#define BREAKOUT_APP_FILE_SINK_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

class FileSink : private std::streambuf {
 public:
  static constexpr size_t kBufferSize = 1 << 20;
  // Space is reserved ahead of the writes in steps of at least this size.
  static constexpr uint64_t kReserveStep = 16 << 20;

  FileSink();
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Creates `path` (it must not exist yet); false with errno in *err.
  bool Create(const std::string& path, int* err);

  // Makes every write after the first `bytes` fail as a full disk would.
  void FailAfter(uint64_t bytes) { fail_after_ = bytes; }

  // The stream to write to. It stays good even after a write failed; the
  // failure shows in Close.
  std::ostream& stream() { return stream_; }

  // The last byte written, or -1 when nothing was.
  int last_byte() const;

  // Writes out the buffer and closes the file; false with the first error's
  // errno in *err.
  bool Close(int* err);

 private:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;
  // Hands the filled part of the current buffer to the writer and goes on
  // in the other buffer.
  void Drain();
  // Waits until the writer has no buffer left to write.
  void WaitForWriter();
  void WriterLoop();
  // Writes n bytes, unless an earlier write failed: on the writer thread,
  // or on the caller's while the writer is idle.
  void WriteOut(const char* data, size_t n);
  // Writer side: makes sure the file has room for n more bytes, if it can.
  void Reserve(size_t n);

  int fd_ = -1;
  int last_ = -1;
  std::unique_ptr<char[]> buf_[2];
  int current_ = 0;  // the buffer being filled

  // Shared with the writer thread, under mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  const char* pending_ = nullptr;  // a buffer to write, or null
  size_t pending_size_ = 0;
  bool quit_ = false;
  std::thread writer_;

  // Written by the writer, or by the caller while the writer is idle (a
  // block written straight through); read once it is idle.
  int error_ = 0;
  uint64_t written_ = 0;
  uint64_t reserved_ = 0;  // bytes of space reserved for the file
  bool reserving_ = true;  // false once reserving failed
  uint64_t fail_after_ = UINT64_MAX;

  std::ostream stream_;
};

#endif  // BREAKOUT_APP_FILE_SINK_H_
