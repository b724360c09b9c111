/*
 * Keeps one String per hash slot, so a repeated text reuses it; the returned reference may change
 * content on a later call.
 */
#include "app/text_interner.h"

const String& TextInterner::Intern(std::string_view text, uint64_t hash) {
  if (text.size() > kMaxCached) {
    scratch_ = String(text);
    return scratch_;
  }
  String& slot = slots_[hash & mask_];
  if (slot.view() != text) slot = String(text);
  return slot;
}
