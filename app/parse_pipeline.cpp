#include "app/parse_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <functional>

#include "host/string.h"

ParsePipeline::ParsePipeline(LogReader* reader, const LogFormat* format, bool keep_query,
                             int workers)
    : reader_(reader), format_(format), keep_query_(keep_query) {
  workers = std::max(workers, 1);
  max_batches_ = kBatchesPerWorker * static_cast<size_t>(workers);
  start_ = reader_->offset();
  running_ = workers;
  for (int i = 0; i < workers; ++i) threads_.emplace_back(&ParsePipeline::Work, this);
}

int ParsePipeline::DefaultWorkers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
  return cpus >= 4 ? 3 : 2;
}

ParsePipeline::~ParsePipeline() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::unique_ptr<ParsedBatch> ParsePipeline::TakeFree() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return stop_ || !free_.empty() || allocated_ < max_batches_; });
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
  batch->decoded.clear();
  batch->lines.clear();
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
    out.number = reader_->line_number();
    out.input_read = reader_->input_bytes_read();
    out.unterminated = !too_long && reader_->offset() - start_ == line.size();
    start_ = reader_->offset();
    // Until parsed, pos[0] and len[0] hold the raw line; a too-long line
    // has none (ok stays false).
    out.pos[0] = static_cast<uint32_t>(batch->text.size());
    out.len[0] = too_long ? UINT32_MAX : static_cast<uint32_t>(line.size());
    batch->text.append(line.data(), line.size());
  }
  if (batch->lines.empty()) return false;
  batch->sequence = next_read_++;
  return true;
}

void ParsePipeline::ParseBatch(ParsedBatch* batch, ParsedRecord* parsed) const {
  const std::less<const char*> before;
  const uint32_t hash_fields = hash_fields_.load(std::memory_order_relaxed);
  for (ParsedLine& out : batch->lines) {
    if (out.len[0] == UINT32_MAX) {
      out.len[0] = 0;
      continue;
    }
    const std::string_view line(batch->text.data() + out.pos[0], out.len[0]);
    out.pos[0] = out.len[0] = 0;
    if (!format_->Parse(line, keep_query_, parsed)) continue;
    out.ok = true;
    out.bytes = parsed->bytes;
    out.seconds = parsed->seconds;
    out.offset_minutes = parsed->offset_minutes;
    // Fields are views into the line, which stays where it is, or into the
    // parser's scratch, which is copied out field by field.
    for (int n = 1; n <= 12; ++n) {
      const std::string_view f = parsed->field[n];
      if (f.empty()) continue;
      if (!before(f.data(), line.data()) && !before(line.data() + line.size(), f.data() + f.size())) {
        out.pos[n] = static_cast<uint32_t>(f.data() - batch->text.data());
      } else {
        out.pos[n] = static_cast<uint32_t>(batch->decoded.size()) | ParsedBatch::kDecoded;
        batch->decoded.append(f.data(), f.size());
      }
      out.len[n] = static_cast<uint32_t>(f.size());
    }
    for (int k = 0; k < 4; ++k) {
      const int n = ParsedBatch::kHashed[k];
      if ((hash_fields & (1u << n)) == 0) continue;
      out.hash[k] = String::HashBytes(batch->Field(out, n));
      out.hashed |= static_cast<uint8_t>(1u << k);
    }
  }
}

void ParsePipeline::Work() {
  ParsedRecord parsed;
  for (;;) {
    std::unique_ptr<ParsedBatch> batch = TakeFree();
    if (!batch) break;
    if (!ReadBatch(batch.get())) {
      std::lock_guard<std::mutex> lock(mu_);
      free_.push_back(std::move(batch));
      break;
    }
    ParseBatch(batch.get(), &parsed);
    {
      std::lock_guard<std::mutex> lock(mu_);
      ready_.push_back(std::move(batch));
    }
    cv_.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(read_mu_);
    std::lock_guard<std::mutex> lock2(mu_);
    if (read_end_) total_ = next_read_;
    --running_;
  }
  cv_.notify_all();
}

const ParsedBatch* ParsePipeline::Next() {
  std::unique_lock<std::mutex> lock(mu_);
  if (current_) free_.push_back(std::move(current_));
  cv_.notify_all();
  for (;;) {
    if (next_out_ == total_) return nullptr;
    auto it = std::find_if(ready_.begin(), ready_.end(),
                           [this](const std::unique_ptr<ParsedBatch>& b) {
                             return b->sequence == next_out_;
                           });
    if (it != ready_.end()) {
      current_ = std::move(*it);
      ready_.erase(it);
      ++next_out_;
      return current_.get();
    }
    if (running_ == 0) return nullptr;  // stopped early
    cv_.wait(lock);
  }
}
