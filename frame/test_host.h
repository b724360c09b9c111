// Test stand-ins for what the host lends a plug-in, shared by the report
// tests: an access record whose fields the test fills, a settings table
// that owns its text values, and a host context whose default image
// location is "images". Header-only; nothing here is part of the module.
#ifndef BREAKOUT_FRAME_TEST_HOST_H_
#define BREAKOUT_FRAME_TEST_HOST_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "host/access_format.h"
#include "host/date.h"
#include "host/plugin.h"
#include "host/string.h"
#include "host/vtexp.h"

namespace test_host {

// An access record: fields 1..12 (any other number reads as empty), a date
// and a byte count. GetURL is field 5 and GetReferrer field 8, as the host's.
class TestAccess : public AccessFormatPlugin {
 public:
  TestAccess() = default;
  TestAccess(const String& url, int64_t bytes) {
    SetURL(url);
    SetBytes(bytes);
  }

  TestAccess& SetField(int field_number, const String& value) {
    if (field_number >= 1 && field_number <= kFieldCount) fields_[field_number] = value;
    return *this;
  }
  TestAccess& SetURL(const String& url) { return SetField(kURL, url); }
  TestAccess& SetReferrer(const String& referrer) { return SetField(kReferrer, referrer); }
  TestAccess& SetDate(const Date& date) {
    date_ = date;
    return *this;
  }
  TestAccess& SetBytes(int64_t bytes) {
    bytes_ = bytes;
    return *this;
  }

  const String& GetField(int field_number) const override {
    if (field_number >= 1 && field_number <= kFieldCount) return fields_[field_number];
    return fields_[0];
  }
  const Date& GetDate() const override { return date_; }
  const String& GetURL() const override { return fields_[kURL]; }
  const String& GetReferrer() const override { return fields_[kReferrer]; }
  int64_t GetBytes() const override { return bytes_; }

 private:
  String fields_[kFieldCount + 1];  // [0] stays empty
  Date date_;
  int64_t bytes_ = 0;
};

// A settings table hashed as the host hashes it (letter case ignored),
// holding TextValue values that live as long as this object.
class TestSettings {
 public:
  TestSettings() : table_(&CSString::Hash) {}
  TestSettings(const TestSettings&) = delete;
  TestSettings& operator=(const TestSettings&) = delete;

  // Stores `key` with a text value (replacing any earlier value).
  TestSettings& Set(const char* key, const char* text) {
    values_.push_back(std::make_unique<TextValue>(String(text)));
    table_.Set(CSString(key), values_.back().get());
    return *this;
  }
  // Stores `key` with a null value.
  TestSettings& SetNull(const char* key) {
    table_.Set(CSString(key), nullptr);
    return *this;
  }

  Settings& table() { return table_; }
  operator Settings&() { return table_; }  // NOLINT: handed where Settings& is taken

 private:
  std::vector<std::unique_ptr<TextValue>> values_;
  Settings table_;
};

// The default image location the tests expect in image sources.
inline const char* TestImageLocation() { return "images"; }

inline HostContext MakeTestHostContext() { return HostContext(String(TestImageLocation())); }

}  // namespace test_host

#endif  // BREAKOUT_FRAME_TEST_HOST_H_
