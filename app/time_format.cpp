/*
 * Turns a time format into a list of steps and runs that list over log text. Compile takes the
 * format as one of a few whole words or hands it to Expand, which appends steps for conversions
 * and literal bytes. Read walks the steps with small readers that move the cursor only when they
 * succeed, and stores what it finds in a TimeParts. Several formats may fill the same TimeParts in
 * turn, so Instant has to come last, when the clock, its AM or PM and the zone are all in.
 */
#include "app/time_format.h"

#include "host/date.h"

namespace {

const char* const kMonthNames[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};
const char* const kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// Bytes below '0' wrap to large unsigned values ('/' becomes 255), so one comparison checks both
// bounds.
inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// `width` digits at *p as a number (a leading blank allowed where `space`).
bool Digits(const char** p, const char* end, int width, bool space, int* value) {
  const char* s = *p;
  if (end - s < width) return false;
  int v = 0;
  for (int i = 0; i < width; ++i) {
    // Skipping the blank leaves v at 0, so " 7" gives 7. Two blanks still fail on the second byte,
    // and the width test keeps a lone blank from reading as 0.
    if (space && i == 0 && s[i] == ' ' && width > 1) continue;
    if (!IsDigit(s[i])) return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  *p = s + width;
  return true;
}

// A run of up to 18 digits at *p.
bool Number(const char** p, const char* end, int64_t* value) {
  const char* s = *p;
  int64_t v = 0;
  int n = 0;
  // Eighteen digits stay below 10^18, so v cannot overflow an int64_t.
  while (s < end && IsDigit(*s) && n < 18) {
    v = v * 10 + (*s++ - '0');
    ++n;
  }
  // A nineteenth digit fails the whole number instead of leaving its tail for the next step to
  // misread.
  if (n == 0 || (s < end && IsDigit(*s))) return false;
  *value = v;
  *p = s;
  return true;
}

// One of `names` at *p: its three-letter abbreviation, or the whole name.
bool Name(const char** p, const char* end, const char* const* names, int count, bool whole,
          int* index) {
  for (int i = 0; i < count; ++i) {
    const std::string_view name(names[i]);
    const std::string_view want = whole ? name : name.substr(0, 3);
    // The length is checked first, so the view never reaches past end. The comparison is
    // case-sensitive: "jan" does not match "January".
    if (static_cast<size_t>(end - *p) >= want.size() && std::string_view(*p, want.size()) == want) {
      *index = i;
      *p += want.size();
      return true;
    }
  }
  return false;
}

// "+hhmm", "+hh:mm" or "Z" at *p.
bool Zone(const char** p, const char* end, int* offset) {
  const char* s = *p;
  if (s < end && *s == 'Z') {
    *offset = 0;
    *p = s + 1;
    return true;
  }
  // Five bytes are the shortest form, a sign and four digits; the colon form needs a sixth, which
  // the second Digits call checks for.
  if (end - s < 5 || (*s != '+' && *s != '-')) return false;
  // The sign is kept apart and applied to hours and minutes together: "-05:30" gives -(5 * 60 +
  // 30) = -330.
  const int sign = *s == '-' ? -1 : 1;
  ++s;
  int h, m;
  if (!Digits(&s, end, 2, false, &h)) return false;
  if (s < end && *s == ':') ++s;
  if (!Digits(&s, end, 2, false, &m) || h > 23 || m > 59) return false;
  *offset = sign * (h * 60 + m);
  *p = s;
  return true;
}

constexpr int64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59 UTC

}  // namespace

// An epoch value wins over any calendar fields. Its offset is only passed on and does not shift
// the seconds, because an epoch count is already in UTC. The outputs are written only on success.
bool TimeParts::Instant(int64_t* seconds, int* offset) const {
  if (epoch) {
    // As far as a four-digit year goes, as for every other time.
    if (epoch_seconds > kLastSecond) return false;
    *seconds = epoch_seconds;
    *offset = offset_minutes;
    return true;
  }
  int h = hour;
  // A 12-hour clock runs 12, 1, ... 11, so 12 has to wrap to 0 first: 12 AM gives 0, 12 PM gives
  // 12 and 3 PM gives 15. Without %p the hour is used as read.
  if (pm >= 0) {
    if (h < 1 || h > 12) return false;
    h = h % 12 + (pm ? 12 : 0);
  }
  Date date;
  // Read checks only the digits, so an hour of 99 or a month still at its default 0 gets this far;
  // the result of FromCivil decides.
  if (!Date::FromCivil(year, month, day, h, minute, second, offset_minutes, &date)) return false;
  *seconds = date.seconds();
  *offset = offset_minutes;
  return true;
}

// Builds into a local f and moves it to *out at the end, so a failed call leaves *out as it was.
bool TimeFormat::Compile(std::string_view format, TimeFormat* out, std::string* error) {
  const std::string_view written = format;
  if (format.substr(0, 6) == "begin:")
    format.remove_prefix(6);
  else if (format.substr(0, 4) == "end:")
    format.remove_prefix(4);
  TimeFormat f;
  struct Word {
    const char* word;
    Op op;
    unsigned gives;
  };
  // The words are compared with the whole format before Expand sees it; Expand would take "sec" as
  // three literal letters.
  static const Word kWords[] = {{"sec", kEpochSeconds, kEpoch},
                                {"msec", kEpochMsec, kEpoch},
                                {"usec", kEpochUsec, kEpoch},
                                {"msec_frac", kFracMsec, 0},
                                {"usec_frac", kFracUsec, 0}};
  bool word = false;
  for (const Word& w : kWords) {
    if (format == w.word) {
      f.steps_.push_back(Step{w.op, 0});
      f.gives_ = w.gives;
      word = true;
    }
  }
  if (!word) {
    if (format.empty()) {
      *error = "time format \"" + std::string(written) + "\" is empty";
      return false;
    }
    if (!f.Expand(format, 0, error)) {
      *error = "time format \"" + std::string(written) + "\": " + *error;
      return false;
    }
  }
  // Checked once all steps are in, so %p may stand before or after the hour. Both must be in the
  // same format, since gives_ covers just this one.
  if ((f.gives_ & kHour12) != 0 && (f.gives_ & kAmPm) == 0) {
    *error = "time format \"" + std::string(written) + "\" has a 12-hour clock (%I, %l) without %p";
    return false;
  }
  *out = std::move(f);
  return true;
}

// Appends to steps_ and gives_ as it goes, so an error can leave both partly filled; Compile then
// drops the whole object.
bool TimeFormat::Expand(std::string_view format, int depth, std::string* error) {
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      steps_.push_back(Step{kLiteral, c});
      continue;
    }
    if (++i == format.size()) {
      *error = "'%' at the end has no conversion letter";
      return false;
    }
    char letter = format[i];
    // The modifier is dropped, so "%Ey" compiles like "%y". A lone "%E" at the end keeps its 'E'
    // and falls to the default case as an error.
    if ((letter == 'E' || letter == 'O') && i + 1 < format.size())
      letter = format[++i];  // C locale
    const char* expands = nullptr;
    Op op = kLiteral;
    unsigned gives = 0;
    switch (letter) {
      case 'd':
        op = kDay2;
        gives = kDay;
        break;
      case 'e':
        op = kDaySpace;
        gives = kDay;
        break;
      case 'm':
        op = kMonth2;
        gives = kMonth;
        break;
      case 'b':
      case 'h':
        op = kMonthAbbr;
        gives = kMonth;
        break;
      case 'B':
        op = kMonthName;
        gives = kMonth;
        break;
      case 'Y':
        op = kYear4;
        gives = kYear;
        break;
      case 'y':
        op = kYear2;
        gives = kYear;
        break;
      case 'H':
        op = kHour2;
        break;
      case 'k':
        op = kHourSpace;
        break;
      case 'I':
        op = kHour12Of2;
        gives = kHour12;
        break;
      case 'l':
        op = kHour12Space;
        gives = kHour12;
        break;
      case 'p':
        op = kAmPmOp;
        gives = kAmPm;
        break;
      case 'M':
        op = kMinute2;
        break;
      case 'S':
        op = kSecond2;
        break;
      case 'z':
        op = kZone;
        break;
      case 'Z':
        op = kZoneName;
        break;
      case 'a':
        op = kWeekdayAbbr;
        break;
      case 'A':
        op = kWeekdayName;
        break;
      case 's':
        op = kEpochSeconds;
        gives = kEpoch;
        break;
      case 'T':
        expands = "%H:%M:%S";
        break;
      case 'R':
        expands = "%H:%M";
        break;
      case 'r':
        expands = "%I:%M:%S %p";
        break;
      case 'D':
        expands = "%m/%d/%y";
        break;
      case 'F':
        expands = "%Y-%m-%d";
        break;
      case 'c':
        expands = "%a %b %e %H:%M:%S %Y";
        break;
      case 'x':
        expands = "%m/%d/%y";
        break;
      case 'X':
        expands = "%H:%M:%S";
        break;
      case 'n':
        // This continue goes on with the loop over the format and so bypasses the push after the
        // switch, which would store the byte as 0.
        steps_.push_back(Step{kLiteral, '\n'});
        continue;
      case 't':
        steps_.push_back(Step{kLiteral, '\t'});
        continue;
      case '%':
        steps_.push_back(Step{kLiteral, '%'});
        continue;
      default:
        *error = "'%" + std::string(1, letter) + "' cannot be read back into a date and time";
        return false;
    }
    if (expands != nullptr) {
      // The shorthands expand to plain conversions only, so one level is enough; the depth test
      // stops a shorthand that would name another one.
      if (depth > 0 || !Expand(expands, depth + 1, error)) return false;
      continue;
    }
    steps_.push_back(Step{op, 0});
    // Hours on a 24-hour clock, minutes, seconds, zones and weekdays add no bit here.
    gives_ |= gives;
  }
  return true;
}

// Works on a copy of the cursor, so *at moves only when every step matched. *t is written step by
// step, though, and may hold some new fields after a failure.
bool TimeFormat::Read(const char** at, const char* end, TimeParts* t) const {
  const char* p = *at;
  int v = 0, index = 0;
  int64_t n = 0;
  for (const Step& s : steps_) {
    switch (s.op) {
      case kLiteral:
        // A literal matches exactly one equal byte; a blank in the format does not stand for a run
        // of blanks.
        if (p == end || *p != s.c) return false;
        ++p;
        break;
      case kDay2:
      case kDaySpace:
        if (!Digits(&p, end, 2, s.op == kDaySpace, &v)) return false;
        t->day = v;
        break;
      case kMonth2:
        if (!Digits(&p, end, 2, false, &v)) return false;
        t->month = v;
        break;
      case kMonthAbbr:
      case kMonthName:
        if (!Name(&p, end, kMonthNames, 12, s.op == kMonthName, &index)) return false;
        t->month = index + 1;
        break;
      case kYear4:
        if (!Digits(&p, end, 4, false, &v)) return false;
        t->year = v;
        break;
      case kYear2:
        if (!Digits(&p, end, 2, false, &v)) return false;
        // Two-digit years pivot at 69: 68 gives 2068 and 69 gives 1969.
        t->year = v < 69 ? 2000 + v : 1900 + v;
        break;
      case kHour2:
      case kHourSpace:
      case kHour12Of2:
      case kHour12Space:
        // The four hour forms differ only in whether a leading blank is allowed; the 12-hour ones
        // are converted in Instant, because %p may not have been read yet.
        if (!Digits(&p, end, 2, s.op == kHourSpace || s.op == kHour12Space, &v)) return false;
        t->hour = v;
        break;
      case kAmPmOp:
        if (end - p < 2 || p[1] != 'M' || (p[0] != 'A' && p[0] != 'P')) return false;
        // Stores 1 for PM and 0 for AM, which replaces the -1 that means no %p was seen.
        t->pm = p[0] == 'P';
        p += 2;
        break;
      case kMinute2:
        if (!Digits(&p, end, 2, false, &v)) return false;
        t->minute = v;
        break;
      case kSecond2:
        if (!Digits(&p, end, 2, false, &v)) return false;
        t->second = v;
        break;
      case kZone:
        if (!Zone(&p, end, &v)) return false;
        t->offset_minutes = v;
        break;
      case kZoneName: {
        const char* b = p;
        while (p < end && *p >= 'A' && *p <= 'Z') ++p;
        // The whole run of capitals must be a known name, so "UTCX" fails instead of matching its
        // first three letters.
        const std::string_view name(b, static_cast<size_t>(p - b));
        if (name != "UTC" && name != "GMT" && name != "UT" && name != "Z") return false;
        t->offset_minutes = 0;
        break;
      }
      case kWeekdayAbbr:
      case kWeekdayName:
        // The weekday must be a real name but is not stored, so it is not compared with the date.
        if (!Name(&p, end, kWeekdayNames, 7, s.op == kWeekdayName, &index)) return false;
        break;
      case kEpochSeconds:
      case kEpochMsec:
      case kEpochUsec: {
        if (!Number(&p, end, &n)) return false;
        // Division brings the count down to whole seconds and drops the rest: 1700000000123
        // milliseconds give 1700000000.
        const int64_t unit = s.op == kEpochMsec ? 1000 : s.op == kEpochUsec ? 1000000 : 1;
        t->epoch = true;
        t->epoch_seconds = n / unit;
        break;
      }
      case kFracMsec:
      case kFracUsec:
        // The fraction must have exactly 3 or 6 digits; it is read past and not stored, as
        // TimeParts counts whole seconds.
        if (!Digits(&p, end, s.op == kFracMsec ? 3 : 6, false, &v)) return false;
        break;
    }
  }
  *at = p;
  return true;
}
