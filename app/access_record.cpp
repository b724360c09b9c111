#include "app/access_record.h"

void AccessRecord::Fill(const std::string_view* fields, int bytes, const Date& date) {
  for (int i = 1; i < kFields; ++i) raw_[i] = fields[i];
  built_ = 0;
  bytes_ = bytes;
  date_ = date;
}

const String& AccessRecord::GetField(int n) const {
  if (n < 1 || n >= kFields) return empty_;
  uint32_t bit = 1u << n;
  if (!(built_ & bit)) {
    if (n == kHost || n == kURL || n == kReferrer || n == kAgent) {
      fields_[n] = interner_.Intern(raw_[n]);
    } else {
      fields_[n] = String(raw_[n]);
    }
    built_ |= bit;
  }
  return fields_[n];
}
