#include "app/parse_pipeline.h"

#include <functional>

ParsePipeline::ParsePipeline(LogReader* reader, const LogFormat* format, bool keep_query)
    : reader_(reader), format_(format), keep_query_(keep_query) {
  thread_ = std::thread(&ParsePipeline::Produce, this);
}

ParsePipeline::~ParsePipeline() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<ParsedBatch> ParsePipeline::TakeFree() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return stop_ || !free_.empty() || allocated_ < kBatchesInFlight; });
  if (stop_) return nullptr;
  std::unique_ptr<ParsedBatch> batch;
  if (!free_.empty()) {
    batch = std::move(free_.back());
    free_.pop_back();
  } else {
    ++allocated_;
    batch = std::make_unique<ParsedBatch>();
    batch->lines.reserve(kLinesPerBatch);
  }
  batch->text.clear();
  batch->lines.clear();
  return batch;
}

bool ParsePipeline::ParseInto(std::string_view line, bool too_long, ParsedBatch* batch) {
  batch->lines.emplace_back();
  ParsedLine& out = batch->lines.back();
  out.number = reader_->line_number();
  out.input_read = reader_->input_bytes_read();
  if (too_long || !format_->Parse(line, keep_query_, &parsed_)) return false;
  out.ok = true;
  out.bytes = parsed_.bytes;
  out.seconds = parsed_.seconds;
  out.offset_minutes = parsed_.offset_minutes;
  // Fields are views into the line or into the parser's scratch; both are
  // copied into the batch's text, the line whole, the scratch field by field.
  const size_t base = batch->text.size();
  batch->text.append(line.data(), line.size());
  for (int n = 1; n <= 12; ++n) {
    const std::string_view f = parsed_.field[n];
    if (f.empty()) continue;
    const std::less<const char*> before;
    if (!before(f.data(), line.data()) && !before(line.data() + line.size(), f.data() + f.size())) {
      out.pos[n] = static_cast<uint32_t>(base + static_cast<size_t>(f.data() - line.data()));
    } else {
      out.pos[n] = static_cast<uint32_t>(batch->text.size());
      batch->text.append(f.data(), f.size());
    }
    out.len[n] = static_cast<uint32_t>(f.size());
  }
  return true;
}

void ParsePipeline::Produce() {
  std::string_view line;
  bool too_long = false;
  std::unique_ptr<ParsedBatch> batch;
  uint64_t start = reader_->offset();
  bool more = true;
  while (more) {
    batch = TakeFree();
    if (!batch) return;
    // A batch's text stays well below 4 GiB: lines are at most 64 KiB and
    // their decoded fields no longer than the line.
    while (batch->lines.size() < kLinesPerBatch && batch->text.size() < (8u << 20)) {
      if (!reader_->Next(&line, &too_long)) {
        more = false;
        break;
      }
      ParseInto(line, too_long, batch.get());
      ParsedLine& parsed = batch->lines.back();
      parsed.start = start;
      parsed.unterminated = !too_long && reader_->offset() - start == line.size();
      start = reader_->offset();
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!batch->lines.empty()) ready_.push_back(std::move(batch));
      if (!more) done_ = true;
    }
    cv_.notify_all();
  }
}

const ParsedBatch* ParsePipeline::Next() {
  std::unique_lock<std::mutex> lock(mu_);
  if (current_) free_.push_back(std::move(current_));
  cv_.notify_all();
  cv_.wait(lock, [this] { return !ready_.empty() || done_; });
  if (ready_.empty()) return nullptr;
  current_ = std::move(ready_.front());
  ready_.pop_front();
  return current_.get();
}
