#include "parallel_page.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Slot {
  std::string held;  // the piece's bytes while it is not yet its turn
  bool done = false;
};

struct Shared {
  Shared(std::ostream& out, size_t pieces, size_t window)
      : out(out), pieces(pieces), window(window), slots(window) {}

  std::ostream& out;
  const size_t pieces;
  const size_t window;  // pieces ahead of the one being written, at most

  std::mutex mu;
  std::condition_variable cv;
  std::vector<Slot> slots;  // piece p in slots[p % window]
  size_t next_take = 0;     // the next piece a worker makes
  size_t written = 0;       // pieces written to `out` so far
  size_t turn = 0;          // the piece that may write to `out` now
};

// The stream a worker makes one piece into: the bytes are held until they
// would pass kHeldBytes; then it waits for the piece's turn, hands the held
// bytes on and writes straight into the page's stream from then on.
class PieceBuf : public std::streambuf {
 public:
  PieceBuf(Shared& shared, size_t piece)
      : shared_(shared), piece_(piece), held_(shared.slots[piece % shared.window].held) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const size_t size = static_cast<size_t>(n);
    if (!streaming_ && held_.size() + size <= ParallelPage::kHeldBytes) {
      held_.append(s, size);
    } else {
      StartStreaming();
      shared_.out.write(s, n);
    }
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  void StartStreaming() {
    if (streaming_) return;
    {
      std::unique_lock<std::mutex> lock(shared_.mu);
      shared_.cv.wait(lock, [this] { return shared_.turn == piece_; });
    }
    // Every earlier piece is in the stream, and the writer waits for this
    // one to be done: the stream is this piece's alone.
    shared_.out.write(held_.data(), static_cast<std::streamsize>(held_.size()));
    held_.clear();
    streaming_ = true;
  }

  Shared& shared_;
  const size_t piece_;
  std::string& held_;
  bool streaming_ = false;
};

void Work(Shared& shared, const ParallelPage::MakePiece& make) {
  for (;;) {
    size_t piece;
    {
      std::unique_lock<std::mutex> lock(shared.mu);
      shared.cv.wait(lock, [&shared] {
        return shared.next_take >= shared.pieces || shared.next_take < shared.written + shared.window;
      });
      if (shared.next_take >= shared.pieces) return;
      piece = shared.next_take++;
      shared.slots[piece % shared.window].done = false;
    }
    PieceBuf buf(shared, piece);
    std::ostream stream(&buf);
    {
      PageBuffer page(stream);
      make(piece, page);
    }  // the page hands over its last bytes here
    {
      std::lock_guard<std::mutex> lock(shared.mu);
      shared.slots[piece % shared.window].done = true;
    }
    shared.cv.notify_all();
  }
}

}  // namespace

int ParallelPage::DefaultThreads() {
  unsigned n = std::thread::hardware_concurrency();
#if defined(__linux__)
  // The CPUs this process may run on (taskset, a container's cpuset).
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return static_cast<int>(std::clamp(n, 1u, 8u));
}

void ParallelPage::Write(std::ostream& out, size_t pieces, int threads, const MakePiece& make) {
  if (threads <= 1 || pieces <= 1) {
    PageBuffer page(out);
    for (size_t i = 0; i < pieces; ++i) make(i, page);
    return;
  }
  const size_t workers = std::min(static_cast<size_t>(threads), pieces);
  Shared shared(out, pieces, 2 * workers);
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (size_t i = 0; i < workers; ++i) pool.emplace_back(Work, std::ref(shared), std::cref(make));

  std::string bytes;  // the piece being written, taken from its slot
  for (size_t i = 0; i < pieces; ++i) {
    {
      std::unique_lock<std::mutex> lock(shared.mu);
      shared.turn = i;
      shared.cv.notify_all();
      Slot& slot = shared.slots[i % shared.window];
      shared.cv.wait(lock, [&slot] { return slot.done; });
      slot.done = false;
      bytes.swap(slot.held);
      slot.held.clear();  // what this buffer held was written last time round
      shared.written = i + 1;
    }
    shared.cv.notify_all();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  for (std::thread& t : pool) t.join();
}
