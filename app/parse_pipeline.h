// ParsePipeline: reads and parses one log on threads of their own and
// hands the parsed lines on in batches, in log order, so that the thread
// that feeds the report instances does nothing but feed them. Workers take
// turns reading a batch of lines (one at a time, in order) and parse their
// batches side by side. A batch owns the texts of its lines; at most a few
// batches are in flight, so memory stays bounded however fast the log is
// read.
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

struct ParsedLine {
  uint64_t start = 0;       // uncompressed offset of the line's first byte
  uint64_t number = 0;      // 1-based line number in its log
  uint64_t input_read = 0;  // bytes of the file read once this line was
  bool ok = false;          // false: malformed or too long, skipped
  bool unterminated = false;  // the log's last line, with no '\n' after it
  int bytes = 0;
  int64_t seconds = 0;
  int offset_minutes = 0;
  uint32_t pos[13] = {};    // the fields, as places in the batch's text
  uint32_t len[13] = {};
  uint8_t hashed = 0;       // bit k: hash[k] is the hash of field kHashed[k]
  uint64_t hash[4];
};

struct ParsedBatch {
  static constexpr uint32_t kDecoded = 1u << 31;  // pos[n] flag: in `decoded`
  // The fields whose hashes a line can carry (the texts a record shares).
  static constexpr int kHashed[4] = {1, 5, 8, 9};

  std::string text;     // the lines as read
  std::string decoded;  // fields whose escapes were decoded
  std::vector<ParsedLine> lines;
  uint64_t sequence = 0;

  std::string_view Field(const ParsedLine& line, int n) const {
    const uint32_t pos = line.pos[n];
    const std::string& from = (pos & kDecoded) != 0 ? decoded : text;
    return std::string_view(from.data() + (pos & ~kDecoded), line.len[n]);
  }
  // String::HashBytes of field n, when the line carries it.
  static bool Hash(const ParsedLine& line, int n, uint64_t* hash) {
    for (int k = 0; k < 4; ++k) {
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
  // Starts reading `reader` from where it stands, with `workers` threads
  // (at least 1). The reader belongs to the pipeline until Next has
  // returned null.
  ParsePipeline(LogReader* reader, const LogFormat* format, bool keep_query, int workers = 2);
  ~ParsePipeline();
  ParsePipeline(const ParsePipeline&) = delete;
  ParsePipeline& operator=(const ParsePipeline&) = delete;

  // Workers for this machine: two, or three where the process may run on
  // four CPUs or more (the thread that feeds the instances needs one).
  static int DefaultWorkers();

  // The next batch, valid until the next call; null once the log is read to
  // its end or a read failed (the reader's error() then says which).
  const ParsedBatch* Next();

  // Lines parsed from now on carry the hashes of these fields (bit 1 << n
  // for field n, among ParsedBatch::kHashed), so that the thread that
  // shares their texts need not hash them itself.
  void HashFields(uint32_t fields) { hash_fields_.store(fields, std::memory_order_relaxed); }

 private:
  static constexpr size_t kLinesPerBatch = 2048;
  static constexpr size_t kTextPerBatch = 4u << 20;
  static constexpr size_t kBatchesPerWorker = 4;

  void Work();
  // Reads the next lines into `batch`; false when there were none.
  bool ReadBatch(ParsedBatch* batch);
  void ParseBatch(ParsedBatch* batch, ParsedRecord* parsed) const;
  std::unique_ptr<ParsedBatch> TakeFree();

  LogReader* reader_;
  const LogFormat* format_;
  bool keep_query_;
  size_t max_batches_;
  std::atomic<uint32_t> hash_fields_{0};

  std::mutex read_mu_;       // one worker reads at a time
  uint64_t next_read_ = 0;   // sequence number of the next batch read
  uint64_t start_ = 0;       // offset of the next line
  bool read_end_ = false;    // the reader is at its end (or failed)

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<ParsedBatch>> ready_;  // parsed, any order
  std::vector<std::unique_ptr<ParsedBatch>> free_;
  size_t allocated_ = 0;
  uint64_t next_out_ = 0;     // sequence number Next hands out next
  uint64_t total_ = UINT64_MAX;  // batches in all, once the end was read
  int running_ = 0;
  bool stop_ = false;
  std::unique_ptr<ParsedBatch> current_;  // the batch the caller holds
  std::vector<std::thread> threads_;
};

#endif  // BREAKOUT_APP_PARSE_PIPELINE_H_
