#include "parallel_page.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Slot {
  HeldBytes held;  // the piece's bytes while it is not yet its turn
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

void Work(Shared& shared, const ParallelPage::MakePiece& make) {
  for (;;) {
    size_t piece;
    {
      std::unique_lock<std::mutex> lock(shared.mu);
      shared.cv.wait(lock, [&shared] {
        return shared.next_take >= shared.pieces ||
               shared.next_take < shared.written + shared.window;
      });
      if (shared.next_take >= shared.pieces) return;
      piece = shared.next_take++;
      shared.slots[piece % shared.window].done = false;
    }
    {
      // The piece is held until it would pass kHeldBytes; then it waits
      // for its turn and goes on straight into the page's stream.
      PageBuffer page(&shared.slots[piece % shared.window].held, ParallelPage::kHeldBytes,
                      [&shared, piece]() -> std::ostream& {
                        std::unique_lock<std::mutex> lock(shared.mu);
                        shared.cv.wait(lock, [&shared, piece] { return shared.turn == piece; });
                        // Every earlier piece is in the stream, and the writer
                        // waits for this one to be done: it is this piece's alone.
                        return shared.out;
                      });
      make(piece, page);
    }  // what the page held is left in its slot here, or handed over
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

  HeldBytes bytes;  // the piece being written, taken from its slot
  for (size_t i = 0; i < pieces; ++i) {
    {
      std::unique_lock<std::mutex> lock(shared.mu);
      shared.turn = i;
      shared.cv.notify_all();
      Slot& slot = shared.slots[i % shared.window];
      shared.cv.wait(lock, [&slot] { return slot.done; });
      slot.done = false;
      std::swap(bytes, slot.held);
      slot.held.size = 0;  // what this buffer held was written last time round
      shared.written = i + 1;
    }
    shared.cv.notify_all();
    if (bytes.size > 0) out.write(bytes.data.get(), static_cast<std::streamsize>(bytes.size));
  }
  for (std::thread& t : pool) t.join();
}
