// The pages of a visitor-trails report at any scale: a calendar of the days,
// for each day an index of its visitors and the trail pages that hold their
// tables. No page is larger than the sink allows: the calendar and an index
// go on over further pages, and a table too long for the rest of a page is
// cut between two rows and goes on at the top of the next, under its
// heading marked as continued.
//
// Every page of a day is made from that day's hits alone and links only to
// pages of that day, to the calendar and to the index of the report, so a
// day's pages stay the same as long as its hits do. The layout:
//   STEM.html                  the calendar (its first page)
//   STEM.days/calendar-N.html  its further pages, N from 2
//   STEM.days/DAY.html         the index of day DAY (YYYY-MM-DD)
//   STEM.days/DAY-iN.html      its further pages, N from 2
//   STEM.days/DAY-tN.html      the day's trail pages, N from 1
#ifndef BREAKOUT_DAY_PAGES_H_
#define BREAKOUT_DAY_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hit_trail.h"
#include "host/date.h"
#include "host/page_sink.h"
#include "host/string.h"
#include "page_buffer.h"

// The day of a time on the log's own clock (the instant shifted by the
// offset it was written with), as days since 1970-01-01.
int64_t DayOf(const Date& time);
// "YYYY-MM-DD".
std::string DayName(int64_t day);

// One day's trails: visitor i is keys[i], its hits of the day, in the order
// they were recorded, nodes[start[i], start[i + 1]). Keys are in order.
struct DayTrails {
  int64_t day = 0;
  std::vector<const String*> keys;
  std::vector<const TrailNode*> nodes;
  std::vector<size_t> start{0};

  size_t visitors() const { return keys.size(); }
  size_t hits(size_t i) const { return start[i + 1] - start[i]; }
};

// A calendar row.
struct DaySummary {
  int64_t day = 0;
  uint64_t visitors = 0;
  uint64_t hits = 0;
};

// The tables of a run of visitors of one day, drawn as the plug-in draws
// them, with where each piece of each table ends: a table is its heading
// marked as continued (for a page it goes on to), its heading, its rows and
// what ends it. Visitor j of the run (the day's visitor first + j) has
// marks[mark[j] ...]: the end of its continued heading, of its heading, of
// each row, and of its end; its bytes start where the previous visitor's
// end.
struct DrawnTables {
  size_t first = 0;
  HeldBytes held;  // the bytes, held.size of them
  std::vector<size_t> marks;
  std::vector<size_t> mark;
  std::vector<size_t> rows;  // rows of each visitor

  void Clear(size_t first_visitor) {
    first = first_visitor;
    held.size = 0;
    marks.clear();
    mark.clear();
    rows.clear();
  }
};

// Where the pages of one report go and what they are called.
struct DayPageNames {
  std::string stem;   // the main page is stem + ".html"
  std::string title;  // the instance's full name

  std::string Calendar(size_t page) const;  // from the report's directory
  static std::string Day(int64_t day);      // from the days' directory
  static std::string Index(int64_t day, size_t page);
  static std::string Trails(int64_t day, size_t page);
  std::string InDays(const std::string& file) const { return stem + ".days/" + file; }
};

// Lays the drawn tables of one day's visitors, handed over in visitor
// order, onto trail pages, writing each page as soon as the next one is
// begun. `open` and `close` go around the tables of every page.
class TrailPager {
 public:
  TrailPager(PageSink& sink, const DayPageNames& names, int64_t day, std::string open,
             std::string close);

  void Add(const DrawnTables& drawn);
  // Writes the last page. False when a page could not be written.
  bool Finish();

  // The trail page (from 1) on which each visitor handed over starts.
  const std::vector<size_t>& first_page() const { return first_page_; }

 private:
  void Put(std::string_view bytes);
  // Ends the page as one that has a next one and begins that one.
  void Turn();
  void Write(bool has_next);
  size_t Room() const;

  PageSink& sink_;
  const DayPageNames& names_;
  const int64_t day_;
  const std::string open_, close_;
  const size_t limit_;
  std::string body_;
  size_t page_ = 1;
  bool ok_ = true;
  std::vector<size_t> first_page_;
};

// The index of one day: its visitors (key, hits, first and last time),
// the busiest first, then all in key order, each linking to where its
// table starts. `first_page[i]` is the trail page of visitor i.
bool WriteDayIndex(PageSink& sink, const DayPageNames& names, const DayTrails& day,
                   const std::vector<size_t>& first_page);

// The calendar: a row for each day, in order.
bool WriteCalendar(PageSink& sink, const DayPageNames& names, const std::vector<DaySummary>& days);

#endif  // BREAKOUT_DAY_PAGES_H_
