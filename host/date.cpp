/*
 * Converts between instants, civil fields and text by integer arithmetic, without asking the
 * system for a time zone. To format, strftime adds the offset to the seconds, ToCivil splits the
 * sum into fields, and Format walks the pattern, passing each conversion to Conversion. FromCivil
 * goes the other way: it checks the fields, counts the days and subtracts the offset. Save and
 * Restore carry the seconds and the offset through a Serialize as one item.
 */
#include "host/date.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/serialize.h"
#include "host/string.h"
#include "util/coding.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's method).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day is the last day of its year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant makes 1970-01-01 day 0: that date has era 4 and doe 135080, and 4 * 146097 +
  // 135080 is 719468.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections keep the leap day that ends a span in its own year: doe 1460 gives (1460 - 1)
  // / 365 = 3, where a plain division would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yy + (*m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

const char* const kMonths[12] = {"January",   "February", "March",    "April",
                                 "May",       "June",     "July",     "August",
                                 "September", "October",  "November", "December"};
const char* const kDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                              "Thursday", "Friday", "Saturday"};

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Civil {
  int64_t year;
  int month, day, hour, minute, second, weekday, yday;
};

Civil ToCivil(int64_t seconds) {
  Civil c;
  // Floored, so that rem stays in 0..86399 before 1970: second -1 is day -1 at 23:59:59.
  int64_t days = FloorDiv(seconds, 86400);
  int64_t rem = seconds - days * 86400;
  unsigned m, d;
  CivilFromDays(days, &c.year, &m, &d);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  // A remainder takes the sign of the dividend: day -5 gives -1, which becomes 6, Saturday.
  c.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1));
  return c;
}

// Pads on the left up to width and never cuts a longer value. A minus sign counts towards the
// width and follows the padding.
void Num(std::string* out, int64_t v, int width, char pad) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  for (int i = n; i < width; ++i) out->push_back(pad);
  out->append(buf, static_cast<size_t>(n));
}

// Declared first because Conversion and Format call each other. The nesting stops after one level,
// as the patterns Conversion passes hold only simple conversions.
void Format(std::string* out, const Civil& c, int offset, const char* f);

void Conversion(std::string* out, const Civil& c, int offset, char k) {
  int h12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
  switch (k) {
    case 'a':
      out->append(kDays[c.weekday], 3);
      break;
    case 'A':
      out->append(kDays[c.weekday]);
      break;
    case 'b':
    case 'h':
      out->append(kMonths[c.month - 1], 3);
      break;
    case 'B':
      out->append(kMonths[c.month - 1]);
      break;
    case 'c':
      Format(out, c, offset, "%a %b %e %H:%M:%S %Y");
      break;
    case 'd':
      Num(out, c.day, 2, '0');
      break;
    case 'D':
      Format(out, c, offset, "%m/%d/%y");
      break;
    case 'e':
      Num(out, c.day, 2, ' ');
      break;
    case 'F':
      Format(out, c, offset, "%Y-%m-%d");
      break;
    case 'H':
      Num(out, c.hour, 2, '0');
      break;
    case 'I':
      Num(out, h12, 2, '0');
      break;
    case 'j':
      Num(out, c.yday + 1, 3, '0');
      break;
    case 'm':
      Num(out, c.month, 2, '0');
      break;
    case 'M':
      Num(out, c.minute, 2, '0');
      break;
    case 'n':
      out->push_back('\n');
      break;
    case 'p':
      out->append(c.hour < 12 ? "AM" : "PM");
      break;
    case 'r':
      Format(out, c, offset, "%I:%M:%S %p");
      break;
    case 'R':
      Format(out, c, offset, "%H:%M");
      break;
    case 'S':
      Num(out, c.second, 2, '0');
      break;
    case 't':
      out->push_back('\t');
      break;
    case 'T':
      Format(out, c, offset, "%H:%M:%S");
      break;
    case 'y':
      // The second remainder keeps the result in 0..99 for negative years: -1 gives 99.
      Num(out, ((c.year % 100) + 100) % 100, 2, '0');
      break;
    case 'Y':
      Num(out, c.year, 1, '0');
      break;
    case 'z': {
      // The sign is written apart from the magnitude, so -330 comes out as -0530.
      int a = offset < 0 ? -offset : offset;
      out->push_back(offset < 0 ? '-' : '+');
      Num(out, a / 60, 2, '0');
      Num(out, a % 60, 2, '0');
      break;
    }
    case '%':
      out->push_back('%');
      break;
    default:
      out->push_back('%');
      out->push_back(k);
      break;
  }
}

void Format(std::string* out, const Civil& c, int offset, const char* f) {
  for (; *f; ++f) {
    if (*f != '%') {
      out->push_back(*f);
    } else if (f[1] == '\0') {
      // A lone percent sign at the end is copied, and f stays short of the terminator.
      out->push_back('%');
    } else {
      // Steps onto the conversion letter; the loop's own increment then passes it.
      Conversion(out, c, offset, *++f);
    }
  }
}

}  // namespace

bool Date::FromCivil(int year, int month, int day, int hour, int minute, int second,
                     int offset_minutes, Date* out) {
  // The month is tested before DaysInMonth uses it as an index. Second 60 is accepted and carries
  // over: 23:59:60 becomes 00:00:00 of the next day.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 ||
      offset_minutes < -24 * 60 || offset_minutes > 24 * 60) {
    return false;
  }
  // The clock time is ahead of UTC by the offset, so 12:00 at offset 60 is stored as 11:00 UTC.
  int64_t local =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second;
  *out = Date(local - static_cast<int64_t>(offset_minutes) * 60, offset_minutes);
  return true;
}

// The cast is unchecked, so other must be a Date. Equal instants compare equal even when their
// offsets differ.
int Date::Compare(const Object& other) const { return Compare(static_cast<const Date&>(other)); }

std::ostream& Date::print(std::ostream& out) const {
  String s;
  strftime(s, "%d/%b/%Y:%H:%M:%S %z");
  return out << s;
}

Serialize& Date::Save(Serialize& s) const {
  char b[12];
  coding::EncodeFixed64(b, static_cast<uint64_t>(seconds_));
  // A negative offset is stored as its two's complement bits, which Restore casts back to int32_t.
  coding::EncodeFixed32(b + 8, static_cast<uint32_t>(offset_));
  return s.Write(Serialize::kTagDate, b, sizeof b);
}

Serialize& Date::Restore(Serialize& s) {
  char b[12];
  s.Read(Serialize::kTagDate, b, sizeof b);
  const uint64_t v = coding::DecodeFixed64(b);
  int32_t off = static_cast<int32_t>(coding::DecodeFixed32(b + 8));
  // A damaged item must not give a date whose clock time overflows.
  const int64_t kLimit = int64_t{1} << 50;
  int64_t sec = static_cast<int64_t>(v);
  // One value out of range resets both, leaving the same state as a default Date.
  if (sec > kLimit || sec < -kLimit || off < -24 * 60 || off > 24 * 60) {
    sec = 0;
    off = 0;
  }
  seconds_ = sec;
  offset_ = off;
  return s;
}

void Date::strftime(String& out, const char* format) const {
  // With a null format the text stays empty, and out is still replaced.
  std::string text;
  if (format)
    Format(&text, ToCivil(seconds_ + static_cast<int64_t>(offset_) * 60), offset_, format);
  out = String(text);
}
