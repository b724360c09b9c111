#include "app/parse_pipeline.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "host/string.h"

ParsePipeline::ParsePipeline(LogReader* reader, const LogFormat* format, bool keep_query,
                             int workers, size_t chunk_bytes, uint64_t end)
    : reader_(reader),
      format_(format),
      keep_query_(keep_query),
      chunk_bytes_(std::max<size_t>(chunk_bytes, 1)),
      end_(end) {
  workers = std::max(workers, 1);
  max_batches_ = kBatchesPerWorker * static_cast<size_t>(workers);
  start_ = reader_->offset();
  fd_ = reader_->plain_file();
  lines_ = reader_->line_number();
  if (fd_ >= 0 && reader_->error().empty()) {
    chunked_ = true;
    base_ = reader_->offset();
    end_offset_ = base_;
  }
  running_ = workers;
  for (int i = 0; i < workers; ++i) threads_.emplace_back(&ParsePipeline::Work, this);
}

int ParsePipeline::DefaultWorkers(const LogReader& reader) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
  return std::clamp(cpus - 1, reader.plain_file() >= 0 ? 1 : 2, 4);
}

ParsePipeline::~ParsePipeline() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  free_cv_.notify_all();
  ready_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::unique_ptr<ParsedBatch> ParsePipeline::TakeFree() {
  std::unique_lock<std::mutex> lock(mu_);
  free_cv_.wait(lock, [this] { return stop_ || !free_.empty() || allocated_ < max_batches_; });
  if (stop_) return nullptr;
  return PopFree();
}

std::unique_ptr<ParsedBatch> ParsePipeline::PopFree() {
  std::unique_ptr<ParsedBatch> batch;
  if (!free_.empty()) {
    batch = std::move(free_.back());
    free_.pop_back();
  } else {
    ++allocated_;
    batch = std::make_unique<ParsedBatch>();
    if (!chunked_) batch->lines.reserve(kLinesPerBatch);
  }
  batch->text.clear();
  batch->decoded.clear();
  batch->lines.clear();
  batch->last = false;
  batch->error.clear();
  return batch;
}

bool ParsePipeline::ReadBatch(ParsedBatch* batch) {
  std::lock_guard<std::mutex> lock(read_mu_);
  if (read_end_) return false;
  std::string_view line;
  bool too_long = false;
  while (batch->lines.size() < kLinesPerBatch && batch->text.size() < kTextPerBatch) {
    if (!reader_->Next(&line, &too_long)) {
      read_end_ = true;
      break;
    }
    batch->lines.emplace_back();
    ParsedLine& out = batch->lines.back();
    out.start = start_;
    out.unterminated = !too_long && reader_->offset() - start_ == line.size();
    start_ = reader_->offset();
    // Until parsed, pos[0] and len[0] hold the raw line; a too-long line
    // has none (ok stays false).
    out.pos[0] = static_cast<uint32_t>(batch->text.size());
    out.len[0] = too_long ? UINT32_MAX : static_cast<uint32_t>(line.size());
    batch->text.append(line.data(), line.size());
  }
  if (batch->lines.empty()) return false;
  batch->bytes = batch->text.data();
  batch->input_read = reader_->input_bytes_read();
  batch->sequence = next_read_++;
  return true;
}

void ParsePipeline::ParseLine(const LogFormat& format, bool keep_query, ParsedBatch* batch,
                              std::string_view line, ParsedRecord* parsed, uint32_t hash_fields,
                              bool pack, ParsedLine* out) {
  if (!format.Parse(line, keep_query, parsed)) return;
  out->ok = true;
  out->bytes = parsed->bytes;
  out->seconds = parsed->seconds;
  out->offset_minutes = parsed->offset_minutes;
  // Fields are views into the line, which stays where it is, or into the
  // parser's scratch (or a constant), which is copied out field by field.
  // The offsets are taken as integers, so that a view elsewhere is seen to
  // lie outside the line without comparing unrelated pointers.
  const uintptr_t line_start = reinterpret_cast<uintptr_t>(line.data());
  const uint32_t line_pos = static_cast<uint32_t>(line.data() - batch->bytes);
  for (int n = 1; n < record_fields::kSlots; ++n) {
    const std::string_view f = parsed->field[n];
    const uintptr_t offset = reinterpret_cast<uintptr_t>(f.data()) - line_start;
    const uint32_t size = static_cast<uint32_t>(f.size());
    if (offset <= line.size() && f.size() <= line.size() - offset) {
      out->pos[n] = line_pos + static_cast<uint32_t>(offset);
    } else if (f.empty()) {
      out->pos[n] = 0;
    } else {
      out->pos[n] = static_cast<uint32_t>(batch->decoded.size()) | ParsedBatch::kDecoded;
      batch->decoded.append(f.data(), f.size());
    }
    out->len[n] = size;
  }
  // The texts to be shared are hashed here, for the thread that shares
  // them, and, when `pack`, copied next to each other: that thread then
  // reads a few packed cache lines instead of a line of the chunk each,
  // lines that the parsing CPU holds.
  for (int k = 0; k < record_fields::kSharedCount; ++k) {
    const int n = ParsedBatch::kHashed[k];
    if ((hash_fields & (1u << n)) == 0) continue;
    const std::string_view text = batch->Field(*out, n);
    out->hash[k] = String::HashBytes(text);
    out->hashed |= static_cast<uint8_t>(1u << k);
    if (pack && (out->pos[n] & ParsedBatch::kDecoded) == 0 && !text.empty()) {
      out->pos[n] = static_cast<uint32_t>(batch->decoded.size()) | ParsedBatch::kDecoded;
      batch->decoded.append(text.data(), text.size());
    }
  }
}

void ParsePipeline::ParseBatch(const LogFormat& format, ParsedBatch* batch,
                               ParsedRecord* parsed) const {
  const uint32_t hash_fields = hash_fields_.load(std::memory_order_relaxed);
  const bool keep_query = keep_query_;
  for (ParsedLine& out : batch->lines) {
    if (out.len[0] == UINT32_MAX) {
      out.len[0] = 0;
      continue;
    }
    const std::string_view line(batch->bytes + out.pos[0], out.len[0]);
    out.pos[0] = out.len[0] = 0;
    ParseLine(format, keep_query, batch, line, parsed, hash_fields, true, &out);
  }
}

namespace {

// The longest a line's bytes can run: the longest line, '\r' and '\n'.
constexpr size_t kWindow = LogReader::kMaxLineLength + 2;

}  // namespace

// The buffer a chunk is read into, byte x of the log at buf + (x - r0),
// and the reads of the log into it.
class ParsePipeline::ChunkBytes {
 public:
  // The log is read as if it ended at `end`.
  ChunkBytes(int fd, uint64_t end, const LogReader& reader, ParsedBatch* batch, uint64_t r0,
             char* buf)
      : fd_(fd), end_(end), reader_(reader), batch_(batch), r0_(r0), buf_(buf) {}

  char* buf() const { return buf_; }
  uint64_t r0() const { return r0_; }
  ParsedBatch* batch() const { return batch_; }
  size_t At(uint64_t offset) const { return static_cast<size_t>(offset - r0_); }

  // Reads the log's bytes [from, to) to buf + At(where); the count read
  // (short at the end of the log), or -1 after a read error, which ends
  // the batch with that error.
  int64_t Read(uint64_t from, uint64_t to, uint64_t where) {
    to = std::max(from, std::min(to, end_));
    size_t got = 0;
    const size_t n = static_cast<size_t>(to - from);
    while (got < n) {
      const ssize_t r = pread(fd_, buf_ + At(where) + got, n - got, static_cast<off_t>(from + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        batch_->error = reader_.name() + ": read error: " + std::strerror(errno);
        batch_->last = true;
        return -1;
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
  }
  // Where a '\n' lies in [from, to), or `to`.
  uint64_t Find(uint64_t from, uint64_t to) const {
    if (from >= to) return to;
    const void* q = std::memchr(buf_ + At(from), '\n', static_cast<size_t>(to - from));
    return q == nullptr
               ? to
               : from + static_cast<uint64_t>(static_cast<const char*>(q) - (buf_ + At(from)));
  }
  // The log ends at `offset`.
  void EndHere(uint64_t offset) {
    batch_->last = true;
    batch_->end_offset = offset;
  }

 private:
  const int fd_;
  const uint64_t end_;
  const LogReader& reader_;
  ParsedBatch* const batch_;
  const uint64_t r0_;
  char* const buf_;
};

// Chunk k holds the bytes [s, e) of the log from the first chunk on; its
// lines are those that start there. The buffer holds byte x of the log at
// x - r0, r0 being s - 1 (whether a line starts at s) or s for the first
// chunk. Bytes after e are read as far as the last line needs: a line is
// too long once kMaxLineLength + 2 bytes ('\r' and '\n' with the longest
// line) pass without a '\n'.
void ParsePipeline::ReadChunk(uint64_t k, const LogFormat& format, ParsedBatch* batch,
                              ParsedRecord* parsed, bool pack) const {
  const uint64_t s = base_ + k * chunk_bytes_;
  const uint64_t e = s + chunk_bytes_;
  const uint64_t r0 = k == 0 ? s : s - 1;
  // Byte x of the log sits in the buffer at page offset x % kPage: some
  // CPUs copy a read at a third of the speed when the buffer lies a few
  // bytes past the page offset the file's bytes have (as the header of a
  // large allocation leaves it).
  const size_t pad = static_cast<size_t>(r0 % kPage);
  const size_t capacity = static_cast<size_t>(e - r0) + kWindow + 2 * kPage;
  if (batch->chunk.size() < capacity) batch->chunk = PageBlock(capacity);
  const uintptr_t raw = reinterpret_cast<uintptr_t>(batch->chunk.get());
  ChunkBytes bytes(fd_, end_, *reader_, batch, r0,
                   batch->chunk.get() + ((kPage - raw % kPage) % kPage) + pad);
  batch->bytes = bytes.buf();
  batch->sequence = k;

  uint64_t p = s;
  if (k > 0 && !FindFirstLine(bytes, s, e, &p)) return;
  uint64_t r1 = 0;
  bool eof = false;
  if (!ReadLines(bytes, p, e, &r1, &eof)) return;
  ParseLines(bytes, format, parsed, pack, p, e, r1, eof);
}

// Looked for in steps, each read to the front of the buffer: a chunk that
// a long line passes through costs no more memory than one step.
bool ParsePipeline::FindFirstLine(ChunkBytes& bytes, uint64_t s, uint64_t e, uint64_t* p) {
  const char* buf = bytes.buf();
  const uint64_t r0 = bytes.r0();
  bool found = false;
  uint64_t from = r0;
  while (from < e) {
    const uint64_t to = std::min(e, from + kScanStep);
    const int64_t got = bytes.Read(from, to, r0);
    if (got < 0) return false;
    if (from == r0 && got > 0 && buf[0] == '\n') {
      found = true;  // a line starts at s
      break;
    }
    const void* q = got > 0 ? std::memchr(buf, '\n', static_cast<size_t>(got)) : nullptr;
    if (q != nullptr) {
      *p = from + static_cast<uint64_t>(static_cast<const char*>(q) - buf) + 1;
      found = true;
      break;
    }
    from += static_cast<uint64_t>(got);
    if (from < to) {  // the log ends inside a line that started earlier
      bytes.EndHere(std::max(from, s));
      return false;
    }
  }
  if (!found || *p >= e) {
    bytes.batch()->input_read = e;
    return false;  // no line starts here
  }
  return true;
}

// The chunk and a little after it first; the rest of the window only when
// the last line goes on further. *r1: where the bytes read end; *eof: the
// log ends there.
bool ParsePipeline::ReadLines(ChunkBytes& bytes, uint64_t p, uint64_t e, uint64_t* r1, bool* eof) {
  const uint64_t want_end = e + kWindow;
  int64_t got = bytes.Read(p, std::min(want_end, e + kAfterChunk), p);
  if (got < 0) return false;
  *r1 = p + static_cast<uint64_t>(got);
  *eof = *r1 < std::min(want_end, e + kAfterChunk);
  if (!*eof && bytes.Find(e - 1, *r1) == *r1) {
    got = bytes.Read(*r1, want_end, *r1);
    if (got < 0) return false;
    const uint64_t wanted = want_end - *r1;
    *r1 += static_cast<uint64_t>(got);
    *eof = static_cast<uint64_t>(got) < wanted;
  }
  bytes.batch()->input_read = *r1;
  if (*eof && *r1 <= e) bytes.EndHere(*r1);
  return true;
}

void ParsePipeline::ParseLines(const ChunkBytes& bytes, const LogFormat& format,
                               ParsedRecord* parsed, bool pack, uint64_t p, uint64_t e, uint64_t r1,
                               bool eof) const {
  ParsedBatch* batch = bytes.batch();
  const char* buf = bytes.buf();
  const uint32_t hash_fields = hash_fields_.load(std::memory_order_relaxed);
  const bool keep_query = keep_query_;
  ParsedRecord& rec = *parsed;
  while (p < e && p < r1) {
    batch->lines.emplace_back();
    ParsedLine& out = batch->lines.back();
    out.start = p;
    const uint64_t limit = std::min(r1, p + kWindow);
    const uint64_t q = bytes.Find(p, limit);
    if (q < limit) {
      size_t len = static_cast<size_t>(q - p);
      if (len > 0 && buf[bytes.At(q) - 1] == '\r') --len;
      if (len <= LogReader::kMaxLineLength) {
        ParseLine(format, keep_query, batch, std::string_view(buf + bytes.At(p), len), &rec,
                  hash_fields, pack, &out);
      }
      p = q + 1;
    } else if (eof && r1 - p < kWindow) {
      // The log's last line, without a '\n'.
      size_t len = static_cast<size_t>(r1 - p);
      if (buf[bytes.At(r1) - 1] == '\r') --len;
      if (len <= LogReader::kMaxLineLength) {
        out.unterminated = len == r1 - p;
        ParseLine(format, keep_query, batch, std::string_view(buf + bytes.At(p), len), &rec,
                  hash_fields, pack, &out);
      }
      p = r1;
    } else {
      // Too long: skipped. Its end, when it is in sight, is where the next
      // line starts; otherwise a later chunk finds that.
      const uint64_t end = bytes.Find(limit, r1);
      if (end == r1 && !eof) break;
      p = end < r1 ? end + 1 : r1;
    }
  }
  if (batch->last) batch->end_offset = std::max(batch->end_offset, std::min(p, r1));
}

void ParsePipeline::ChunkReady(std::unique_ptr<ParsedBatch> batch) {
  if (batch->last) total_ = std::min(total_, batch->sequence + 1);
  ready_.push_back(std::move(batch));
}

void ParsePipeline::Work() {
  // The format is read on every line: this thread's own copy, so that no
  // write of another thread's to memory beside it makes it travel.
  const LogFormat format(*format_);
  ParsedRecord parsed;
  for (;;) {
    std::unique_ptr<ParsedBatch> batch = TakeFree();
    if (!batch) break;
    if (chunked_) {
      uint64_t k;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (next_chunk_ >= total_) {
          free_.push_back(std::move(batch));
          break;
        }
        k = next_chunk_++;
      }
      ReadChunk(k, format, batch.get(), &parsed, true);
      {
        std::lock_guard<std::mutex> lock(mu_);
        ChunkReady(std::move(batch));
      }
      ready_cv_.notify_one();
      continue;
    }
    if (!ReadBatch(batch.get())) {
      std::lock_guard<std::mutex> lock(mu_);
      free_.push_back(std::move(batch));
      break;
    }
    ParseBatch(format, batch.get(), &parsed);
    {
      std::lock_guard<std::mutex> lock(mu_);
      ready_.push_back(std::move(batch));
    }
    ready_cv_.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(read_mu_);
    std::lock_guard<std::mutex> lock2(mu_);
    if (!chunked_ && read_end_) total_ = next_read_;
    --running_;
  }
  // The caller may wait for the last worker to stop; a batch this one
  // left may let another go on to its end.
  ready_cv_.notify_one();
  free_cv_.notify_one();
}

const ParsedBatch* ParsePipeline::Next() {
  std::unique_lock<std::mutex> lock(mu_);
  if (current_) {
    free_.push_back(std::move(current_));
    free_cv_.notify_one();
  }
  for (;;) {
    if (next_out_ >= total_) return nullptr;
    auto it = std::find_if(
        ready_.begin(), ready_.end(),
        [this](const std::unique_ptr<ParsedBatch>& b) { return b->sequence == next_out_; });
    if (it != ready_.end()) {
      current_ = std::move(*it);
      ready_.erase(it);
      ++next_out_;
      ParsedBatch* batch = current_.get();
      if (chunked_ && batch->last) {
        total_ = next_out_;  // nothing after it counts, even where the log grew since
        error_ = batch->error;
        if (error_.empty()) end_offset_ = batch->end_offset;
      }
      batch->first_number = lines_ + 1;
      lines_ += batch->lines.size();
      if (batch->lines.empty()) {  // a chunk that a long line passes through
        free_.push_back(std::move(current_));
        free_cv_.notify_one();
        continue;
      }
      return batch;
    }
    if (running_ == 0) return nullptr;  // stopped early
    // When no batch at all is ready, parsing is behind: rather than wait,
    // the caller parses a chunk that comes later itself, while one is left
    // and a batch is free to hold it. (With later batches ready, the next
    // one is merely slow, and would be kept waiting.)
    const bool batch_free = !free_.empty() || allocated_ < max_batches_;
    if (chunked_ && ready_.empty() && next_chunk_ < total_ && batch_free) {
      std::unique_ptr<ParsedBatch> batch = PopFree();
      const uint64_t k = next_chunk_++;
      lock.unlock();
      ReadChunk(k, *format_, batch.get(), &helper_parsed_, false);
      lock.lock();
      ChunkReady(std::move(batch));
      continue;
    }
    ready_cv_.wait(lock);
  }
}
