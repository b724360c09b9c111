/*
 * Checks Date by building it from calendar fields, then comparing, formatting, and saving and
 * restoring it through a Serialize stream. Civil makes the dates and turns a rejected time into a
 * test failure, so a bad fixture shows up where it is built.
 */
#include "host/date.h"

#include <gtest/gtest.h>

#include <clocale>

#include "host/serialize.h"
#include "host/string.h"

namespace {

Date Civil(int y, int mo, int d, int h, int mi, int s, int off) {
  Date date;
  EXPECT_TRUE(Date::FromCivil(y, mo, d, h, mi, s, off, &date));
  return date;
}

TEST(Date, KeepsTheInstantAndTheLogsOffset) {
  // Offsets are in minutes: 14:15:07 at -300 is 19:15:07 at 0, so both dates are one instant and
  // only their local hour differs.
  Date a = Civil(2001, 3, 4, 14, 15, 7, -300);
  Date b = Civil(2001, 3, 4, 19, 15, 7, 0);
  EXPECT_EQ(a.seconds(), b.seconds());
  EXPECT_EQ(a.Compare(b), 0);
  EXPECT_EQ(a.offset_minutes(), -300);
  String out;
  a.strftime(out, "%r %m/%d/%Y");
  EXPECT_EQ(out, String("02:15:07 PM 03/04/2001"));
  // out still holds the text of a, so this also checks that strftime replaces it and does not
  // append.
  b.strftime(out, "%r");
  EXPECT_EQ(out, String("07:15:07 PM"));
  EXPECT_LT(Civil(2026, 3, 1, 0, 0, 0, 60).Compare(Civil(2026, 3, 1, 0, 0, 1, 60)), 0);
}

TEST(Date, FormatsInTheCLocaleWhateverTheProcessLocale) {
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // may not exist; the result must not depend on it
  Date d = Civil(2026, 12, 22, 0, 5, 9, 90);
  String out;
  // December 22 is day 334 + 22 = 356 of a non-leap year, and the unknown %q must come through
  // unchanged.
  d.strftime(out, "%a %b %d %H:%M:%S %z %j %I %p %y %e|%q|%%");
  EXPECT_EQ(out, String("Tue Dec 22 00:05:09 +0130 356 12 AM 26 22|%q|%"));
  std::setlocale(LC_ALL, "C");
}

TEST(Date, RejectsTimesThatAreNotReal) {
  Date d;
  // 1900 has no February 29 but 2000 has: a century year is a leap year only when 400 divides it.
  struct Case {
    int y, mo, d, h, mi, s;
    bool ok;
  } cases[] = {
      {2024, 2, 29, 0, 0, 0, true},  {2023, 2, 29, 0, 0, 0, false}, {1900, 2, 29, 0, 0, 0, false},
      {2000, 2, 29, 0, 0, 0, true},  {2026, 13, 1, 0, 0, 0, false}, {2026, 4, 31, 0, 0, 0, false},
      {2026, 1, 1, 24, 0, 0, false}, {2026, 1, 1, 0, 60, 0, false}, {2026, 1, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Date::FromCivil(c.y, c.mo, c.d, c.h, c.mi, c.s, 0, &d), c.ok)
        << c.y << "-" << c.mo << "-" << c.d;
  }
}

TEST(Date, StateRoundTripAndDamagedItems) {
  Serialize s;
  Civil(1969, 12, 31, 23, 59, 59, -720).Save(s);
  Serialize in(s.bytes());
  Date back;
  back.Restore(in);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(back.seconds(), Civil(1969, 12, 31, 23, 59, 59, -720).seconds());
  EXPECT_EQ(back.offset_minutes(), -720);
  // An item whose offset is impossible restores as the epoch, never garbage.
  Serialize bad;
  unsigned char b[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f};
  bad.Write(Serialize::kTagDate, b, 12);
  Serialize in2(bad.bytes());
  // Starts with nonzero fields, so the zeros expected below can only come from Restore.
  Date d(5, 5);
  d.Restore(in2);
  EXPECT_EQ(d.seconds(), 0);
  EXPECT_EQ(d.offset_minutes(), 0);
}

}  // namespace
