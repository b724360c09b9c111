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

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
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
  // Each visitor's earliest and latest hit of the day, when known (else
  // worked out from the nodes where needed).
  std::vector<Date> first, last;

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
// them but for what ends each table, with where each piece of each table
// ends: a table is its heading marked as continued (for a page it goes on
// to), its heading and its rows. Visitor j of the run (the day's visitor
// first + j) has marks[mark[j] ...]: the end of its continued heading, of
// its heading, and of each of its rows; its bytes start where the previous
// visitor's end. A long table may come in several runs: `resumes` says the
// first visitor's table began in the run before (its headings are then
// empty), `goes_on` that the last one's goes on in the next.
struct DrawnTables {
  size_t first = 0;
  // The bytes, held->size of them. Pages waiting to be written may hold a
  // reference to them: whoever draws tables again gives the run new bytes
  // first (HeldPool).
  std::shared_ptr<HeldBytes> held = std::make_shared<HeldBytes>();
  std::vector<size_t> marks;
  std::vector<size_t> mark;
  std::vector<size_t> rows;  // rows of each visitor
  bool resumes = false;
  bool goes_on = false;

  void Clear(size_t first_visitor) {
    first = first_visitor;
    held->size = 0;
    marks.clear();
    mark.clear();
    rows.clear();
    resumes = goes_on = false;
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
  // Trails(day, page) onto *out, from DayName(day).
  static void AppendTrails(std::string* out, std::string_view day_name, size_t page);
  std::string InDays(const std::string& file) const { return stem + ".days/" + file; }
};

// Memory for drawn tables, handed out again once nothing refers to it: the
// last one to let go of a buffer (a page written, a run drawn again) gives
// it back. Its capacity is kept, so that it is seldom allocated again.
//
// With a budget, the buffers that exist (handed out, and kept to be handed
// out again) hold about that many bytes at most: Get hands out a buffer
// when what they hold and what the run is expected to take (its hits at
// the bytes a hit took lately) are within the budget, or when the run
// asked for is the next one the caller waits for (its turn: it is never
// kept waiting, so drawing never stops); otherwise it waits. A buffer
// grows while tables are drawn into it; Drawn counts what it holds then.
// One given back is kept within the budget and when it is at most
// kKeptBytes, else freed. So the bytes in flight are the budget and the
// growth of the runs being drawn, at most.
class HeldPool : public std::enable_shared_from_this<HeldPool> {
 public:
  static std::shared_ptr<HeldPool> Make(size_t budget = SIZE_MAX) {
    return std::shared_ptr<HeldPool>(new HeldPool(budget));
  }
  ~HeldPool();
  // A buffer for run `run` (any number, for a pool without a budget), of
  // `hits` hits to be drawn.
  std::shared_ptr<HeldBytes> Get(size_t run = 0, size_t hits = 0);
  // The buffer has been drawn into, `hits` hits: its capacity now counts.
  void Drawn(const HeldBytes& bytes, size_t hits = 0);
  // Runs before `run` need no buffer any more: it is the caller's turn.
  void Turn(size_t run);

 private:
  // Under a budget, only buffers of at most this many bytes are kept.
  static constexpr size_t kKeptBytes = size_t{1} << 20;
  explicit HeldPool(size_t budget) : budget_(budget) {}
  void Put(HeldBytes* bytes);

  const size_t budget_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<HeldBytes*> free_;
  size_t out_bytes_ = 0;   // capacity of the buffers handed out, as counted
  size_t free_bytes_ = 0;  // capacity of those in free_
  size_t turn_ = 0;
  double bytes_per_hit_ = 0;  // drawn lately, on average
  int waiting_ = 0;           // Get calls waiting for memory
  std::unordered_map<const HeldBytes*, size_t> counted_;  // handed out -> capacity counted
};

// The body of a trail page in pieces: spans of drawn tables' bytes, which
// it keeps a reference to instead of a copy, and short texts of its own.
struct PageBody {
  struct Part {
    std::shared_ptr<const HeldBytes> bytes;  // null: own[offset, offset + size)
    size_t offset, size;
  };
  std::vector<Part> parts;
  std::string own;
  size_t size = 0;

  void Clear() {
    parts.clear();
    own.clear();
    size = 0;
  }
  void Add(std::string_view text);
  void Add(const std::shared_ptr<HeldBytes>& bytes, size_t offset, size_t n);
  // The pieces in order, valid while the body is unchanged.
  void Views(std::vector<std::string_view>* out) const;
};

// Writes pages into a sink on threads of its own, so that making the next
// page goes on meanwhile. Only a few pages wait at a time; their buffers
// are handed back for the next pages.
class PageWriters {
 public:
  PageWriters(PageSink& sink, int threads);
  // Waits until every page is written.
  ~PageWriters();
  PageWriters(const PageWriters&) = delete;
  PageWriters& operator=(const PageWriters&) = delete;

  PageSink& sink() { return sink_; }
  // An empty body for a page, one given back if there is one.
  PageBody Body();
  // Writes nav + body + nav as the page `path`; waits while too many pages
  // wait already.
  void Write(std::string path, std::string title, std::string nav, PageBody body);
  // Waits for every page; false when one could not be written.
  bool Finish();

 private:
  struct Job {
    std::string path, title, nav;
    PageBody body;
  };
  void Work();

  PageSink& sink_;
  std::mutex mu_;
  std::condition_variable job_;   // writers wait for a page to write
  std::condition_variable room_;  // Write waits for the queue to shorten
  std::deque<Job> jobs_;
  std::vector<PageBody> free_;
  size_t idle_ = 0;  // writers waiting for a page
  bool quit_ = false;
  bool ok_ = true;
  std::vector<std::thread> threads_;
};

// Lays the drawn tables of one day's visitors, handed over in visitor
// order, onto trail pages, writing each page as soon as the next one is
// begun. `open` and `close` go around the tables of every page, `end`
// ends every table (and every part of one cut by the end of a page).
class TrailPager {
 public:
  // A page of the days holds about this much at most (and never more than
  // the sink takes): a browser draws a page of long tables in about a
  // second a megabyte.
  static constexpr size_t kPageBytes = 512 * 1024;

  TrailPager(PageWriters& writers, const DayPageNames& names, int64_t day, std::string open,
             std::string close, std::string end);

  // With `copy`, what is taken from `drawn` is copied: for tables that are
  // handed over a part at a time, their memory used again for the next.
  void Add(const DrawnTables& drawn, bool copy = false);
  // Hands over the last page.
  void Finish();

  // The trail page (from 1) on which each visitor handed over starts.
  const std::vector<size_t>& first_page() const { return first_page_; }

 private:
  void Put(std::string_view text) { body_.Add(text); }
  // drawn's bytes [from, to).
  void Put(const DrawnTables& drawn, size_t from, size_t to, bool copy);
  // Ends the page as one that has a next one and begins that one.
  void Turn();
  void Write(bool has_next);
  size_t Room() const;

  PageWriters& writers_;
  const DayPageNames& names_;
  const int64_t day_;
  const std::string open_, close_, end_;
  const size_t limit_;
  PageBody body_;
  std::string continued_;  // the continued heading of a table that goes on
  size_t page_ = 1;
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
