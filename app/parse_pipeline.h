// ParsePipeline: reads and parses one log on threads of their own and
// hands the parsed lines on in batches, in log order, so that the thread
// that feeds the report instances does little but feed them. At most a few
// batches are in flight, so memory stays bounded however fast the log is
// read.
//
// A plain file is read in chunks at their offsets, each worker splitting
// and parsing its own chunk, so that nothing is done one worker at a time;
// a batch holds the lines that start in its chunk. When no batch is ready,
// the thread that takes them parses a later chunk itself rather than wait,
// so that on few CPUs no thread waits for another. Standard input and
// compressed logs go through the reader: workers take turns reading a batch
// of lines and parse their batches side by side.
#ifndef BREAKOUT_APP_PARSE_PIPELINE_H_
#define BREAKOUT_APP_PARSE_PIPELINE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/log_format.h"
#include "app/log_reader.h"
#include "app/record_fields.h"
#include "util/page_memory.h"

// The fields of a line that is not ok are never read, so they are left as
// they are until it is parsed: a batch's lines are made anew for every
// chunk, and zeroing all of each costs more than parsing fills in.
struct ParsedLine {
  ParsedLine() {}             // leaves pos, len and hash unset
  uint64_t start = 0;         // uncompressed offset of the line's first byte
  bool ok = false;            // false: malformed or too long, skipped
  bool unterminated = false;  // the log's last line, with no '\n' after it
  int64_t bytes = 0;
  int64_t seconds = 0;
  int offset_minutes = 0;
  uint32_t pos[record_fields::kSlots];  // once ok: the fields, as places in the batch's bytes
  uint32_t len[record_fields::kSlots];
  uint8_t hashed = 0;  // bit k: hash[k] is the hash of field kHashed[k]
  uint64_t hash[record_fields::kSharedCount];
};

struct ParsedBatch {
  static constexpr uint32_t kDecoded = 1u << 31;  // pos[n] flag: in `decoded`
  // The fields whose hashes a line can carry (the texts a record shares).
  static constexpr const int (&kHashed)[record_fields::kSharedCount] = record_fields::kShared;

  const char* bytes = nullptr;  // the lines as read: `text`, or `chunk`
  std::string text;             // lines read through the reader
  PageBlock chunk;              // a chunk of a plain file and what follows it
  std::string decoded;          // fields whose escapes were decoded, and hashed fields
  std::vector<ParsedLine, PageAllocator<ParsedLine>> lines;
  uint64_t sequence = 0;
  uint64_t first_number = 0;  // the line number of lines[0], once handed on
  uint64_t input_read = 0;    // bytes of the file read once this batch was
  // Reading chunks: the input ends in this batch (at end_offset), or a read
  // failed before it (error says how).
  bool last = false;
  uint64_t end_offset = 0;
  std::string error;

  std::string_view Field(const ParsedLine& line, int n) const {
    const uint32_t pos = line.pos[n];
    const char* from = (pos & kDecoded) != 0 ? decoded.data() : bytes;
    return std::string_view(from + (pos & ~kDecoded), line.len[n]);
  }
  // String::HashBytes of field n, when the line carries it.
  static bool Hash(const ParsedLine& line, int n, uint64_t* hash) {
    for (int k = 0; k < record_fields::kSharedCount; ++k) {
      if (kHashed[k] == n && (line.hashed & (1u << k)) != 0) {
        *hash = line.hash[k];
        return true;
      }
    }
    return false;
  }
};

class ParsePipeline {
 public:
  static constexpr size_t kChunkBytes = 512 * 1024;

  // Starts reading `reader` from where it stands, with `workers` threads
  // (at least 1), a plain file in chunks of `chunk_bytes`, as if it ended
  // at byte `end` (where a line must end). The reader belongs to the
  // pipeline until Next has returned null.
  ParsePipeline(LogReader* reader, const LogFormat* format, bool keep_query, int workers = 2,
                size_t chunk_bytes = kChunkBytes, uint64_t end = UINT64_MAX);
  ~ParsePipeline();
  ParsePipeline(const ParsePipeline&) = delete;
  ParsePipeline& operator=(const ParsePipeline&) = delete;

  // Workers for reading `reader` on this machine: one fewer than the CPUs
  // the process may run on, from one to four. The thread that feeds the
  // instances needs a CPU too, and parses a chunk of a plain file itself
  // whenever no batch is ready; through the reader it does not, and two
  // workers at least take turns reading and parsing.
  static int DefaultWorkers(const LogReader& reader);

  // The next batch, valid until the next call; null once the log is read to
  // its end or a read failed (error() then says which).
  const ParsedBatch* Next();

  // Once Next has returned null: the uncompressed offset where reading
  // stopped, the number of lines up to there, and the read error, if any.
  uint64_t offset() const { return chunked_ ? end_offset_ : reader_->offset(); }
  uint64_t line_number() const { return chunked_ ? lines_ : reader_->line_number(); }
  const std::string& error() const { return chunked_ ? error_ : reader_->error(); }

  // Lines parsed from now on carry the hashes of these fields (bit 1 << n
  // for field n, among ParsedBatch::kHashed), so that the thread that
  // shares their texts need not hash them itself; lines parsed by the
  // workers have those texts in `decoded`, close together.
  void HashFields(uint32_t fields) {
    if (hash_fields_.load(std::memory_order_relaxed) != fields) {
      hash_fields_.store(fields, std::memory_order_relaxed);
    }
  }

 private:
  static constexpr size_t kLinesPerBatch = 2048;
  static constexpr size_t kTextPerBatch = 4u << 20;
  static constexpr size_t kBatchesPerWorker = 4;
  // Read past a chunk's end at first; the rest of the window only when a
  // line goes on further.
  static constexpr size_t kAfterChunk = 4096;
  // A chunk's first line start is looked for in steps of this many bytes.
  static constexpr size_t kScanStep = 64 * 1024;
  // The page size that reads are laid out to.
  static constexpr size_t kPage = 4096;

  void Work();
  // Reads the next lines into `batch`; false when there were none.
  bool ReadBatch(ParsedBatch* batch);
  // Reads chunk k into `batch` and parses the lines that start in it with
  // `format` (the calling thread's copy).
  // `pack` is false on the thread that takes the batches: the texts it
  // shares from a chunk it parsed are in its own cache already.
  void ReadChunk(uint64_t k, const LogFormat& format, ParsedBatch* batch, ParsedRecord* parsed,
                 bool pack) const;
  // The steps of ReadChunk, on the chunk's buffer and its reads: where the
  // first line that starts in [s, e) starts (false when none does, or a
  // read failed); the lines' bytes from p (false after a read error); the
  // lines from p that start before e.
  class ChunkBytes;
  static bool FindFirstLine(ChunkBytes& bytes, uint64_t s, uint64_t e, uint64_t* p);
  static bool ReadLines(ChunkBytes& bytes, uint64_t p, uint64_t e, uint64_t* r1, bool* eof);
  void ParseLines(const ChunkBytes& bytes, const LogFormat& format, ParsedRecord* parsed, bool pack,
                  uint64_t p, uint64_t e, uint64_t r1, bool eof) const;
  // Hands on a parsed chunk, with mu_ held; a chunk where the log ended
  // is the last there is.
  void ChunkReady(std::unique_ptr<ParsedBatch> batch);
  void ParseBatch(const LogFormat& format, ParsedBatch* batch, ParsedRecord* parsed) const;
  // Parses one line of the batch's bytes into `out`; with `pack`, the
  // texts of the hashed fields go to `decoded`. It reads nothing of the
  // pipeline itself: the thread that takes the batches writes next to it,
  // and a line read from there on every log line would travel between
  // CPUs every time.
  static void ParseLine(const LogFormat& format, bool keep_query, ParsedBatch* batch,
                        std::string_view line, ParsedRecord* parsed, uint32_t hash_fields,
                        bool pack, ParsedLine* out);
  // A batch to fill: a free one, or a new one while fewer than
  // max_batches_ were made. TakeFree waits for one (null once stopped);
  // PopFree, with mu_ held, takes one that is there.
  std::unique_ptr<ParsedBatch> TakeFree();
  std::unique_ptr<ParsedBatch> PopFree();

  LogReader* reader_;
  const LogFormat* format_;
  bool keep_query_;
  size_t max_batches_;
  std::atomic<uint32_t> hash_fields_{0};

  // Reading chunks.
  bool chunked_ = false;
  int fd_ = -1;
  uint64_t base_ = 0;  // offset of the first chunk
  size_t chunk_bytes_;
  uint64_t end_;  // a plain file is read as if it ended here

  std::mutex read_mu_;      // one worker reads at a time (through the reader)
  uint64_t next_read_ = 0;  // sequence number of the next batch read
  uint64_t start_ = 0;      // offset of the next line
  bool read_end_ = false;   // the reader is at its end (or failed)

  std::mutex mu_;
  // Workers wait for a batch to fill (one is woken for each batch freed);
  // the caller waits for a parsed batch, or for the workers to stop.
  std::condition_variable free_cv_;
  std::condition_variable ready_cv_;
  std::vector<std::unique_ptr<ParsedBatch>> ready_;  // parsed, any order
  std::vector<std::unique_ptr<ParsedBatch>> free_;
  size_t allocated_ = 0;
  uint64_t next_out_ = 0;        // sequence number Next hands out next
  uint64_t total_ = UINT64_MAX;  // batches in all, once the end was read
  uint64_t next_chunk_ = 0;      // the chunk a worker reads next
  int running_ = 0;
  bool stop_ = false;
  std::unique_ptr<ParsedBatch> current_;  // the batch the caller holds
  ParsedRecord helper_parsed_;            // the caller's, when it parses a chunk
  // As Next hands batches on (chunks): lines so far, where the input ended.
  uint64_t lines_ = 0;
  uint64_t end_offset_ = 0;
  std::string error_;
  std::vector<std::thread> threads_;
};

#endif  // BREAKOUT_APP_PARSE_PIPELINE_H_
