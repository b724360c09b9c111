// InOrder: work made side by side on threads and used in order. make(i,
// slot) fills a slot for item i, on a worker thread; use(i, slot) is
// called on the caller's thread for i = 0, 1, ... in turn. Only a few
// items are made ahead of the one in use, so memory stays that of a few
// slots; a slot is reused, what it holds (its capacity) kept.
#ifndef BREAKOUT_ORDERED_WORK_H_
#define BREAKOUT_ORDERED_WORK_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

template <class Slot, class Make, class Use>
void InOrder(size_t items, int threads, const Make& make, const Use& use) {
  if (threads <= 1 || items <= 1) {
    Slot slot;
    for (size_t i = 0; i < items; ++i) {
      make(i, slot);
      use(i, slot);
    }
    return;
  }
  const size_t workers = std::min(static_cast<size_t>(threads), items);
  const size_t window = 2 * workers;
  std::vector<Slot> slots(window);
  std::vector<char> done(window, 0);
  std::mutex mu;
  // A thread is woken only when what it waits for has come: a worker when
  // the window moves on (one worker for each item used), the caller when
  // the item it waits for is made.
  std::condition_variable room, ready;
  size_t next_take = 0;       // the next item a worker makes
  size_t used = 0;            // items used so far
  size_t idle = 0;            // workers waiting for room
  size_t awaited = SIZE_MAX;  // the item the caller waits for
  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mu);
        while (next_take < items && next_take >= used + window) {
          ++idle;
          room.wait(lock);
          --idle;
        }
        if (next_take >= items) return;
        i = next_take++;
        if (next_take == items && idle > 0) room.notify_all();  // nothing left to take
      }
      make(i, slots[i % window]);
      bool wake;
      {
        std::lock_guard<std::mutex> lock(mu);
        done[i % window] = 1;
        wake = awaited == i;
      }
      if (wake) ready.notify_one();
    }
  };
  std::vector<std::thread> pool;
  for (size_t w = 0; w < workers; ++w) pool.emplace_back(work);
  for (size_t i = 0; i < items; ++i) {
    {
      std::unique_lock<std::mutex> lock(mu);
      awaited = i;
      ready.wait(lock, [&] { return done[i % window] != 0; });
      awaited = SIZE_MAX;
    }
    use(i, slots[i % window]);
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mu);
      done[i % window] = 0;
      used = i + 1;
      wake = idle > 0;
    }
    if (wake) room.notify_one();
  }
  for (std::thread& t : pool) t.join();
}

#endif  // BREAKOUT_ORDERED_WORK_H_
