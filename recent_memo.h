// RecentMemo: what a plug-in found lately for a text it is handed, looked
// up by the address of the text's characters. The host hands on a repeated
// text as one shared String, so a slot that keeps a reference to its text
// is matched by identity, with no hashing of the text and no table lookup.
// It is only a cache: any slot may be empty or hold another text. It
// starts with 2^kFirstBits slots and grows, emptied, up to 2^kMaxBits, as
// the table it stands in front of grows past it.
#ifndef BREAKOUT_RECENT_MEMO_H_
#define BREAKOUT_RECENT_MEMO_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

template <class Slot, int kFirstBits, int kMaxBits>
class RecentMemo {
 public:
  // The slot for the text whose characters start at `text`.
  Slot& At(const char* text) {
    if (!slots_) Make(kFirstBits);
    const uint64_t at = reinterpret_cast<uintptr_t>(text);
    return slots_[(at >> 4) * 0x9E3779B97F4A7C15ull >> (64 - bits_)];
  }
  // True when a table of `entries` has more entries than there are slots
  // and the memo may still grow.
  bool Outgrown(size_t entries) const {
    return slots_ && bits_ < kMaxBits && entries > (size_t{1} << bits_);
  }
  // A larger memo, every slot empty.
  void Grow() { Make(std::min(bits_ + 2, kMaxBits)); }
  // Forgets everything (made again, small, when next needed).
  void Clear() { slots_.reset(); }

 private:
  void Make(int bits) {
    slots_.reset(new Slot[size_t{1} << bits]);
    bits_ = bits;
  }

  std::unique_ptr<Slot[]> slots_;
  int bits_ = 0;
};

#endif  // BREAKOUT_RECENT_MEMO_H_
