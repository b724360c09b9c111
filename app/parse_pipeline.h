// ParsePipeline: reads and parses one log on a thread of its own and hands
// the parsed lines on in batches, in log order, so that the thread that
// feeds the report instances does nothing but feed them. A batch owns the
// texts of its lines; at most a few batches are in flight, so memory stays
// bounded however fast the log is read.
#ifndef BREAKOUT_APP_PARSE_PIPELINE_H_
#define BREAKOUT_APP_PARSE_PIPELINE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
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
};

struct ParsedBatch {
  std::string text;
  std::vector<ParsedLine> lines;

  std::string_view Field(const ParsedLine& line, int n) const {
    return std::string_view(text.data() + line.pos[n], line.len[n]);
  }
};

class ParsePipeline {
 public:
  // Starts reading `reader` from where it stands. The reader belongs to
  // the pipeline's thread until Next has returned null.
  ParsePipeline(LogReader* reader, const LogFormat* format, bool keep_query);
  ~ParsePipeline();
  ParsePipeline(const ParsePipeline&) = delete;
  ParsePipeline& operator=(const ParsePipeline&) = delete;

  // The next batch, valid until the next call; null once the log is read to
  // its end or a read failed (the reader's error() then says which).
  const ParsedBatch* Next();

 private:
  static constexpr size_t kLinesPerBatch = 2048;
  static constexpr size_t kBatchesInFlight = 6;

  void Produce();
  bool ParseInto(std::string_view line, bool too_long, ParsedBatch* batch);
  std::unique_ptr<ParsedBatch> TakeFree();

  LogReader* reader_;
  const LogFormat* format_;
  bool keep_query_;
  ParsedRecord parsed_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<ParsedBatch>> ready_;
  std::vector<std::unique_ptr<ParsedBatch>> free_;
  size_t allocated_ = 0;
  bool done_ = false;
  bool stop_ = false;
  std::unique_ptr<ParsedBatch> current_;  // the batch the caller holds
  std::thread thread_;
};

#endif  // BREAKOUT_APP_PARSE_PIPELINE_H_
