#include "hit_time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/string.h"

namespace {

// What the page wrote before: Date::strftime, blanks replaced.
std::string Reference(const Date& time, bool with_date, const std::string& blank) {
  String text;
  time.strftime(text, with_date ? "%r %m/%d/%Y" : "%r");
  std::string out;
  for (char c : text.view()) {
    if (c == ' ')
      out += blank;
    else
      out.push_back(c);
  }
  return out;
}

// Each time written through one HitTimeText, separated by '|'.
std::string Written(const std::vector<Date>& times, bool with_date, const std::string& blank) {
  std::ostringstream out;
  {
    PageBuffer page(out);
    HitTimeText text(with_date, blank);
    for (const Date& time : times) {
      text.Append(page, time);
      page.Append('|');
    }
  }
  return out.str();
}

TEST(HitTimeText, WritesWhatStrftimeWrites) {
  std::vector<Date> times;
  // Around midnight and noon, across days, months and leap days, at odd offsets.
  for (int64_t base :
       {int64_t{0}, int64_t{951782400} /* 2000-02-29 */, int64_t{-86400}, int64_t{1775001600}}) {
    for (int64_t s : {-43201, -43200, -3601, -1, 0, 1, 3599, 43199, 43200, 43201, 86399, 86400}) {
      for (int offset : {-1440, -330, -1, 0, 1, 60, 345, 1440})
        times.emplace_back(base + s, offset);
    }
  }
  // Runs of hits on one day, then random times in and far beyond any log's.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) times.emplace_back(1775001600 + i * 37, 60);
  for (int i = 0; i < 5000; ++i) {
    const int64_t span = i % 2 ? (int64_t{1} << 40) : (int64_t{1} << 62);
    times.emplace_back(static_cast<int64_t>(random() % (2 * static_cast<uint64_t>(span))) - span,
                       static_cast<int>(random() % 2881) - 1440);
  }
  times.emplace_back(int64_t{1} << 60, 0);
  times.emplace_back((int64_t{1} << 60) + 1, -1440);
  times.emplace_back(-(int64_t{1} << 60) - 1, 1440);

  for (bool with_date : {true, false}) {
    for (const std::string blank : {" ", "&nbsp;"}) {
      std::string expected;
      for (const Date& time : times) expected += Reference(time, with_date, blank) + "|";
      EXPECT_EQ(Written(times, with_date, blank), expected) << with_date << " '" << blank << "'";
    }
  }
}

}  // namespace
