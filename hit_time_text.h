// HitTimeText: writes the time of a hit as the DetailedBreakout page shows
// it: the text Date::strftime gives for "%r %m/%d/%Y" (or "%r" alone,
// without the date), with every blank written as `blank`. The date part is
// made once for a run of hits on the same day, the clock part by hand.
#ifndef BREAKOUT_HIT_TIME_TEXT_H_
#define BREAKOUT_HIT_TIME_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "host/date.h"
#include "page_buffer.h"

class HitTimeText {
 public:
  HitTimeText(bool with_date, std::string_view blank) : with_date_(with_date), blank_(blank) {}

  void Append(PageBuffer& page, const Date& time);

 private:
  const bool with_date_;
  const std::string blank_;
  bool have_day_ = false;
  int64_t day_ = 0;       // the local day that day_text_ is for
  std::string day_text_;  // blank_ and the day's "%m/%d/%Y"
};

#endif  // BREAKOUT_HIT_TIME_TEXT_H_
