// TimeFormat: the reader of one "%{FORMAT}t" time of a log format, compiled
// once from FORMAT: strftime conversions as a server writes them in the C
// locale (%d %e %m %b %h %B %y %Y %H %k %I %l %p %M %S %T %R %D %F %c %x %X
// %z %Z %a %A %s %n %t %%), or one of the words sec, msec, usec (seconds,
// milliseconds, microseconds since 1970), msec_frac, usec_frac (the part of
// the second), after an optional "begin:" or "end:".
//
// The times of one line add up into one TimeParts, so a line may spread its
// time over several "%{...}t" (a date, then its fraction, then its zone).
// A time without a zone is read as UTC; %Z reads only UTC, GMT, UT and Z.
#ifndef BREAKOUT_APP_TIME_FORMAT_H_
#define BREAKOUT_APP_TIME_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the times of one line said so far.
struct TimeParts {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int pm = -1;  // -1: no %p; 0 AM; 1 PM
  int offset_minutes = 0;
  bool epoch = false;  // epoch_seconds holds the instant
  int64_t epoch_seconds = 0;

  // The instant these parts name, and the offset it was written with;
  // false when they are not a real date and time.
  bool Instant(int64_t* seconds, int* offset) const;
};

class TimeFormat {
 public:
  // Which parts of a time a format gives, as bits.
  enum Gives : unsigned { kYear = 1, kMonth = 2, kDay = 4, kEpoch = 8, kHour12 = 16, kAmPm = 32 };

  // Compiles FORMAT (the text between the braces). False, with what is
  // wrong in *error, when it holds a conversion that cannot be read back
  // (a week number, a day of the year, a locale's own form, ...).
  static bool Compile(std::string_view format, TimeFormat* out, std::string* error);

  // Reads this format's time at *p (which then moves past it) into *parts;
  // false when the text there is not such a time.
  bool Read(const char** p, const char* end, TimeParts* parts) const;

  unsigned gives() const { return gives_; }

 private:
  enum Op : uint8_t {
    kLiteral,
    kDay2,
    kDaySpace,
    kMonth2,
    kMonthAbbr,
    kMonthName,
    kYear4,
    kYear2,
    kHour2,
    kHourSpace,
    kHour12Of2,
    kHour12Space,
    kAmPmOp,
    kMinute2,
    kSecond2,
    kZone,
    kZoneName,
    kWeekdayAbbr,
    kWeekdayName,
    kEpochSeconds,
    kEpochMsec,
    kEpochUsec,
    kFracMsec,
    kFracUsec,
  };
  struct Step {
    Op op;
    char c;  // kLiteral: the byte
  };
  bool Expand(std::string_view format, int depth, std::string* error);

  std::vector<Step> steps_;
  unsigned gives_ = 0;
};

#endif  // BREAKOUT_APP_TIME_FORMAT_H_
