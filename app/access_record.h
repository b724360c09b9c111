// AccessRecord: the host's access record, as the plug-ins see it. Fill takes
// the raw field texts of one parsed log line; each field becomes a String
// only when someone asks for it, and the texts that repeat from line to line
// (visitor, URL, referrer) come from a TextInterner, so a plug-in that keeps
// them keeps a reference, not a copy. The raw texts must stay valid until
// the record is filled again.
#ifndef BREAKOUT_APP_ACCESS_RECORD_H_
#define BREAKOUT_APP_ACCESS_RECORD_H_

#include <cstdint>
#include <string_view>

#include "app/record_fields.h"
#include "host/access_format.h"
#include "host/date.h"
#include "host/string.h"
#include "host/text_interner.h"

class AccessRecord : public AccessFormatPlugin {
 public:
  static constexpr int kFields = record_fields::kSlots;  // 1-based

  AccessRecord() = default;
  AccessRecord(const AccessRecord&) = delete;
  AccessRecord& operator=(const AccessRecord&) = delete;

  // fields[1..12] as the log gave them; fields[0] is ignored.
  void Fill(const std::string_view* fields, int64_t bytes, const Date& date);

  // The same, but a field's text is only fetched, with read(context, n,
  // &hash), when someone asks for field n: a record most of whose fields
  // nobody reads costs only the fields that are read. The reader returns
  // the text and, when it has it, stores String::HashBytes of it in hash
  // and sets *has_hash.
  typedef std::string_view (*FieldReader)(const void* context, int n, uint64_t* hash,
                                          bool* has_hash);
  void Fill(FieldReader read, const void* context, int64_t bytes, const Date& date);

  // Whether field n's text is shared between records (so that its hash is
  // of use), and the fields whose texts were shared so far, as bits 1 << n.
  static bool IsShared(int n) { return record_fields::IsShared(n); }
  uint32_t shared_fields() const { return shared_fields_; }
  // Starts loading what looking up a shared text of this hash will touch.
  void Prefetch(uint64_t hash) const { interner_.Prefetch(hash); }
  void PrefetchText(uint64_t hash) const { interner_.PrefetchText(hash); }

  const String& GetField(int field_number) const override;
  const Date& GetDate() const override { return date_; }
  const String& GetURL() const override { return GetField(kURL); }
  const String& GetReferrer() const override { return GetField(kReferrer); }
  int64_t GetBytes() const override { return bytes_; }

 private:
  std::string_view raw_[kFields];
  FieldReader reader_ = nullptr;  // when set, raw_ is not used
  const void* context_ = nullptr;
  mutable String fields_[kFields];
  mutable uint32_t built_ = 0;
  mutable uint32_t shared_fields_ = 0;
  mutable TextInterner interner_;
  String empty_;
  int64_t bytes_ = 0;
  Date date_;
};

#endif  // BREAKOUT_APP_ACCESS_RECORD_H_
