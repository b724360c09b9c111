#include "app/text_interner.h"

const String& TextInterner::Intern(std::string_view text) {
  if (text.size() > kMaxCached) {
    scratch_ = String(text);
    return scratch_;
  }
  String& slot = slots_[String::HashBytes(text) & mask_];
  if (slot.view() != text) slot = String(text);
  return slot;
}
