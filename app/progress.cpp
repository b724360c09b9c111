/*
 * Draws the totals so far on one terminal line, with the rate and time left averaged since
 * construction rather than over recent calls.
 */
#include "app/progress.h"

Progress::Progress(bool enabled, uint64_t total_bytes)
    : enabled_(enabled),
      total_(total_bytes),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

void Progress::Draw(uint64_t bytes, uint64_t lines, bool force) {
  auto now = std::chrono::steady_clock::now();
  if (!force && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  double secs = std::chrono::duration<double>(now - start_).count();
  double rate = secs > 0 ? lines / secs : 0;
  char left[32] = "?";
  // Bytes past the total would wrap the unsigned subtraction; then, as with zero bytes, "?" stays.
  if (total_ > 0 && bytes > 0 && bytes <= total_ && secs > 0) {
    // 200 of 800 bytes in 10 s leaves 10 * 600 / 200 = 30 s.
    double remaining = secs * (static_cast<double>(total_ - bytes) / static_cast<double>(bytes));
    std::snprintf(left, sizeof left, "%.0f s", remaining);
  }
  if (total_ > 0) {
    double share = 100.0 * static_cast<double>(bytes) / static_cast<double>(total_);
    if (share > 100) share = 100;
    // Erasing first keeps the tail of a longer previous line from showing.
    std::fprintf(stderr, "\r\033[Kbreakout: %5.1f%%  %llu lines  %.0f lines/s  %s left", share,
                 static_cast<unsigned long long>(lines), rate, left);
  } else {
    std::fprintf(stderr, "\r\033[Kbreakout: %llu lines  %.0f lines/s",
                 static_cast<unsigned long long>(lines), rate);
  }
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Finish(uint64_t bytes, uint64_t lines) {
  if (!enabled_) return;
  Draw(bytes, lines, true);
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}
