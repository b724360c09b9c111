// TextInterner: hands out Strings for texts that repeat (URLs, referrers,
// visitor addresses), so that a text seen a million times is stored once and
// every later copy is a reference count. It is a bounded cache: one slot per
// hash bucket, a newer text evicts an older one, memory stays fixed. The
// String handed out is valid until the next call.
#ifndef BREAKOUT_HOST_TEXT_INTERNER_H_
#define BREAKOUT_HOST_TEXT_INTERNER_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/string.h"

class TextInterner {
 public:
  explicit TextInterner(int slot_bits = 18) : mask_((1u << slot_bits) - 1), slots_(mask_ + 1) {}
  TextInterner(const TextInterner&) = delete;
  TextInterner& operator=(const TextInterner&) = delete;

  // Texts longer than this are not cached (they rarely repeat).
  static constexpr size_t kMaxCached = 1024;

  // `hash` is String::HashBytes(text), when the caller has it already.
  const String& Intern(std::string_view text) { return Intern(text, String::HashBytes(text)); }
  const String& Intern(std::string_view text, uint64_t hash) {
    if (text.size() > kMaxCached) {
      scratch_ = String(text);
      return scratch_;
    }
    String& slot = slots_[hash & mask_];
    if (slot.view() != text) slot = String(text);
    return slot;
  }
  // Starts loading the slot a text of this hash would be found in.
  void Prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
  // Starts loading the text held in that slot; best once the slot itself
  // has been loaded.
  void PrefetchText(uint64_t hash) const { __builtin_prefetch(slots_[hash & mask_].c_str()); }

 private:
  unsigned mask_;
  std::vector<String> slots_;
  String scratch_;
};

#endif  // BREAKOUT_HOST_TEXT_INTERNER_H_
