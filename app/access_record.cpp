/*
 * Either Fill just points the record at new texts and clears the built bits; GetField makes a
 * field's String on first request and keeps it until the next Fill.
 */
#include "app/access_record.h"

void AccessRecord::Fill(const std::string_view* fields, int64_t bytes, const Date& date) {
  for (int i = 1; i < kFields; ++i) raw_[i] = fields[i];
  reader_ = nullptr;
  built_ = 0;
  bytes_ = bytes;
  date_ = date;
}

void AccessRecord::Fill(FieldReader read, const void* context, int64_t bytes, const Date& date) {
  reader_ = read;
  context_ = context;
  built_ = 0;
  bytes_ = bytes;
  date_ = date;
}

const String& AccessRecord::GetField(int n) const {
  if (n < 1 || n >= kFields) return empty_;
  // One bit per field: for n = 3 the bit is 8, and once set the String is returned as it stands.
  uint32_t bit = 1u << n;
  if (!(built_ & bit)) {
    uint64_t hash = 0;
    bool has_hash = false;
    const std::string_view raw = reader_ ? reader_(context_, n, &hash, &has_hash) : raw_[n];
    if (IsShared(n)) {
      shared_fields_ |= bit;
      fields_[n] = has_hash ? interner_.Intern(raw, hash) : interner_.Intern(raw);
    } else {
      fields_[n] = String(raw);
    }
    built_ |= bit;
  }
  return fields_[n];
}
