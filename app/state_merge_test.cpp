/*
 * Checks the joining of log marks, the refusal of bytes read twice and the adding of run totals.
 * Piece builds marks that differ only in what a case needs, and Added folds lists of them in order
 * through AddMarks. The comparisons cover whole marks, so a joined piece must have the right line
 * count as well as the right range.
 */
#include "app/state_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A piece [begin, end) of log `log` (its head hash), `lines` lines.
LogMark Piece(uint64_t log, uint64_t begin, uint64_t end, uint64_t lines) {
  LogMark m;
  m.head_length = 4096;
  m.head_hash = log;
  m.begin = begin;
  m.offset = end;
  m.lines = lines;
  return m;
}

// The sum starts empty, so the first state's marks pass through the same check and rebuild as the
// later ones.
std::vector<LogMark> Added(const std::vector<std::vector<LogMark>>& states) {
  std::vector<LogMark> sum;
  std::string error;
  for (const std::vector<LogMark>& marks : states)
    EXPECT_TRUE(AddMarks(&sum, marks, &error)) << error;
  return sum;
}

TEST(AddMarks, PiecesOfOneLogJoinWhereTheyTouch) {
  struct Case {
    const char* what;
    std::vector<std::vector<LogMark>> states;
    std::vector<LogMark> sum;
  } cases[] = {
      {"in order",
       {{Piece(1, 0, 10, 2)}, {Piece(1, 10, 25, 3)}, {Piece(1, 25, 30, 1)}},
       {Piece(1, 0, 30, 6)}},
      {"out of order",
       {{Piece(1, 25, 30, 1)}, {Piece(1, 0, 10, 2)}, {Piece(1, 10, 25, 3)}},
       {Piece(1, 0, 30, 6)}},
      {"a gap stays",
       {{Piece(1, 0, 10, 2)}, {Piece(1, 20, 30, 2)}},
       {Piece(1, 0, 10, 2), Piece(1, 20, 30, 2)}},
      {"an empty piece",
       {{Piece(1, 0, 10, 2)}, {Piece(1, 10, 10, 0)}, {Piece(1, 10, 12, 1)}},
       {Piece(1, 0, 12, 3)}},
      {"logs in the order first seen",
       {{Piece(2, 0, 5, 1), Piece(1, 0, 10, 2)}, {Piece(3, 0, 7, 1), Piece(1, 10, 20, 2)}},
       {Piece(2, 0, 5, 1), Piece(1, 0, 20, 4), Piece(3, 0, 7, 1)}},
  };
  for (const Case& c : cases) EXPECT_EQ(Added(c.states), c.sum) << c.what;

  // Another head length is another log, even with the same hash.
  LogMark short_head = Piece(1, 10, 20, 2);
  short_head.head_length = 100;
  EXPECT_EQ(Added({{Piece(1, 0, 10, 2)}, {short_head}}),
            (std::vector<LogMark>{Piece(1, 0, 10, 2), short_head}));
}

TEST(AddMarks, BytesReadTwiceAreRefusedAndChangeNothing) {
  const std::vector<LogMark> held = {Piece(1, 0, 10, 2), Piece(1, 20, 30, 2)};
  // Against the held 0..10 and 20..30, these overlap one piece partly, repeat a piece exactly,
  // cross the gap into both, and cover everything.
  for (const LogMark& again :
       {Piece(1, 5, 12, 1), Piece(1, 0, 10, 2), Piece(1, 9, 21, 3), Piece(1, 0, 40, 8)}) {
    std::vector<LogMark> sum = held;
    std::string error;
    // The harmless mark of log 2 comes first, so adding marks while still checking would leave it
    // in the sum and fail the next comparison.
    EXPECT_FALSE(AddMarks(&sum, {Piece(2, 0, 5, 1), again}, &error));
    EXPECT_EQ(sum, held);
    EXPECT_NE(error.find("count twice"), std::string::npos) << error;
  }
  std::vector<LogMark> sum = held;
  std::string error;
  // The piece fills the gap exactly, so three pieces collapse into one with 2 + 3 + 2 = 7 lines.
  EXPECT_TRUE(AddMarks(&sum, {Piece(1, 10, 20, 3)}, &error));
  EXPECT_EQ(sum, (std::vector<LogMark>{Piece(1, 0, 30, 7)}));
}

TEST(AddTotals, CountsAddAndTimesSpanBoth) {
  RunTotals a, b, empty;
  a.lines = 10, a.records = 9, a.skipped = 1;
  a.first_seconds = 100, a.first_offset = 60, a.last_seconds = 200, a.last_offset = 60;
  b.lines = 5, b.records = 5;
  // The seconds equal those of `a` and only the offsets differ, so the offsets show which state
  // won each tie.
  b.first_seconds = 100, b.first_offset = -60, b.last_seconds = 200, b.last_offset = -60;
  RunTotals sum = empty;
  AddTotals(&sum, a);
  EXPECT_EQ(sum, a);
  AddTotals(&sum, b);
  EXPECT_EQ(sum.lines, 15u);
  EXPECT_EQ(sum.records, 14u);
  EXPECT_EQ(sum.skipped, 1u);
  // Of equal times, the first is the earlier state's, the last the later's.
  EXPECT_EQ(sum.first_offset, 60);
  EXPECT_EQ(sum.last_offset, -60);
  // Now `b` lies earlier at both ends: the first time must move to 50 while the last stays at 200.
  b.first_seconds = 50;
  b.last_seconds = 150;
  AddTotals(&sum, b);
  EXPECT_EQ(sum.first_seconds, 50);
  EXPECT_EQ(sum.last_seconds, 200);
  // A state without records leaves the times alone.
  RunTotals none;
  // This brings the lines to 10 + 5 + 5 + 3 = 23, as `b` was added twice.
  none.lines = 3, none.skipped = 3;
  AddTotals(&sum, none);
  EXPECT_EQ(sum.first_seconds, 50);
  EXPECT_EQ(sum.lines, 23u);
}

}  // namespace
