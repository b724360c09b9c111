/*
 * Shifts a hit's instant by its offset and splits the result into a local day number and the
 * seconds of that day. The clock digits are computed on each call, while the date text comes from
 * Date::strftime and is kept until the local day changes.
 */
#include "hit_time_text.h"

#include "host/string.h"

namespace {

// Seconds beyond which a time is handed to Date::strftime as it is: no log
// writes such a time, and within it the local time cannot overflow.
constexpr int64_t kFar = int64_t{1} << 60;
constexpr int64_t kDay = 86400;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The text with every blank replaced.
std::string WithBlanks(std::string_view text, std::string_view blank) {
  std::string out;
  for (char c : text) {
    if (c == ' ')
      out.append(blank.data(), blank.size());
    else
      out.push_back(c);
  }
  return out;
}

void TwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void HitTimeText::Append(PageBuffer& page, const Date& time) {
  const int64_t seconds = time.seconds();
  if (seconds > kFar || seconds < -kFar) {
    String text;
    time.strftime(text, with_date_ ? "%r %m/%d/%Y" : "%r");
    page.Append(WithBlanks(text.view(), blank_));
    return;
  }
  const int64_t local = seconds + static_cast<int64_t>(time.offset_minutes()) * 60;
  const int64_t day = FloorDiv(local, kDay);
  // Floored division keeps rest in 0..86399 before 1970 too: local -1 gives day -1 and rest 86399,
  // written 11:59:59 PM.
  const int rest = static_cast<int>(local - day * kDay);
  const int hour = rest / 3600;
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  char clock[8] = {0, 0, ':', 0, 0, ':', 0, 0};
  TwoDigits(clock, hour12);
  TwoDigits(clock + 3, rest / 60 % 60);
  TwoDigits(clock + 6, rest % 60);
  page.Append(std::string_view(clock, sizeof clock));
  page.Append(blank_);
  page.Append(hour < 12 ? "AM" : "PM");
  if (!with_date_) return;
  if (!have_day_ || day != day_) {
    String date;
    // Midnight of the local day at offset 0, since day already includes the hit's offset and must
    // not be shifted twice.
    Date(day * kDay, 0).strftime(date, "%m/%d/%Y");
    day_text_ = blank_ + WithBlanks(date.view(), blank_);
    day_ = day;
    have_day_ = true;
  }
  page.Append(day_text_);
}
