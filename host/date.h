// Date: an instant (seconds since 1970-01-01 UTC) together with the UTC
// offset it was written with in the log. Dates order by instant. strftime
// formats the clock time as the log wrote it (the instant shifted by the
// offset) in the C locale, whatever the process's locale is.
#ifndef BREAKOUT_HOST_DATE_H_
#define BREAKOUT_HOST_DATE_H_

#include <cstdint>
#include <ostream>

#include "containers/object.h"

class Serialize;
class String;

class Date : public Object {
 public:
  Date() = default;
  Date(int64_t seconds, int offset_minutes) : seconds_(seconds), offset_(offset_minutes) {}
  Date(const Date&) = default;
  Date& operator=(const Date&) = default;

  // Builds the date of a civil clock time at a UTC offset; false (and *out
  // unchanged) when the fields are not a real date and time.
  static bool FromCivil(int year, int month, int day, int hour, int minute, int second,
                        int offset_minutes, Date* out);

  int64_t seconds() const { return seconds_; }
  int offset_minutes() const { return offset_; }
  // The date of the clock time as the log wrote it, in days since
  // 1970-01-01 (negative before).
  int64_t ClockDay() const {
    const int64_t local = seconds_ + int64_t{offset_} * 60;
    return local / 86400 - (local % 86400 < 0);
  }

  int Compare(const Object& other) const override;
  int Compare(const Date& other) const {
    return (seconds_ > other.seconds_) - (seconds_ < other.seconds_);
  }
  std::ostream& print(std::ostream& out) const override;

  // One item: tag 2, 12 bytes (seconds as int64, offset as int32, both LE).
  Serialize& Save(Serialize& s) const;
  Serialize& Restore(Serialize& s);

  // Replaces out with the formatted clock time. Supported: %a %A %b %B %c %d
  // %D %e %F %H %I %j %m %M %n %p %r %R %S %t %T %y %Y %z %%; any other
  // conversion is copied as written.
  void strftime(String& out, const char* format) const;

 private:
  int64_t seconds_ = 0;
  int32_t offset_ = 0;
};

#endif  // BREAKOUT_HOST_DATE_H_
