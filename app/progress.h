// Progress: one line on standard error, rewritten in place, with the share
// of bytes read, the lines, the lines per second and the time left. Update
// is cheap to call per line; it redraws at most a few times a second.
#ifndef BREAKOUT_APP_PROGRESS_H_
#define BREAKOUT_APP_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>

class Progress {
 public:
  Progress(bool enabled, uint64_t total_bytes);
  // bytes: input bytes read so far over all logs; lines: lines read so far.
  void Update(uint64_t bytes, uint64_t lines) {
    if (enabled_ && (lines & 0x3fff) == 0) Draw(bytes, lines, false);
  }
  // The same, for callers that call once per batch of lines.
  void UpdateBatch(uint64_t bytes, uint64_t lines) {
    if (enabled_) Draw(bytes, lines, false);
  }
  // Clears the line (when one was drawn).
  void Finish(uint64_t bytes, uint64_t lines);

 private:
  void Draw(uint64_t bytes, uint64_t lines, bool force);

  bool enabled_;
  bool drawn_ = false;
  uint64_t total_;
  std::chrono::steady_clock::time_point start_, last_;
};

#endif  // BREAKOUT_APP_PROGRESS_H_
