#include "day_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "detailed_breakout.h"
#include "frame/test_host.h"
#include "trail_store_merge.h"

namespace {

using test_host::TestAccess;
using test_host::TestSettings;

Date When(int day, int hour, int minute, int second, int offset = 0) {
  Date d;
  EXPECT_TRUE(Date::FromCivil(2024, 2, day, hour, minute, second, offset, &d));
  return d;
}

// Keeps every page's body by path, checking each fits.
class MemorySink : public PageSink {
 public:
  explicit MemorySink(size_t max_body = kMaxFileBytes - 4096) : max_body_(max_body) {}
  size_t MaxBodyBytes() const override { return max_body_; }
  bool WriteParts(std::string_view path, std::string_view title, const std::string_view* parts,
                  size_t count) override {
    std::string body;
    for (size_t i = 0; i < count; ++i) body += parts[i];
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_LE(body.size(), max_body_) << path;
    EXPECT_FALSE(title.empty());
    EXPECT_EQ(pages.count(std::string(path)), 0u) << "written twice: " << path;
    pages[std::string(path)] = std::string(body);
    return true;
  }
  std::map<std::string, std::string> pages;

 private:
  const size_t max_body_;
  std::mutex mu_;
};

typedef std::map<std::string, std::string> Pages;  // path -> body

class Report {
 public:
  Report() : context_(test_host::MakeTestHostContext()), plugin_(error_) {
    plugin_.hostContext = &context_;
  }
  Report& Hit(const std::string& visitor, const std::string& url, const Date& when,
              const char* referrer = "") {
    TestAccess access;
    access.SetField(1, String(std::string_view(visitor)))
        .SetURL(String(url.c_str()))
        .SetReferrer(String(referrer));
    access.SetDate(when);
    plugin_.ProcessAccess(access);
    return *this;
  }
  std::string Whole(TestSettings& settings) {
    std::ostringstream out;
    plugin_.OutputHTML(out, settings);
    return out.str();
  }
  std::map<std::string, std::string> Pages(TestSettings& settings,
                                           size_t max_body = PageSink::kMaxFileBytes - 4096) {
    MemorySink sink(max_body);
    EXPECT_TRUE(plugin_.OutputPages(sink, "DB", "Trails", settings));
    return sink.pages;
  }
  DetailedBreakout& plugin() { return plugin_; }

 private:
  int error_ = 0;
  HostContext context_;
  DetailedBreakout plugin_;
};

// The tables of a trail page: what lies between the first table and the
// links at its foot, images as the single page finds them.
std::string Tables(const std::string& body) {
  const size_t from = body.find("<table");
  const size_t to = body.rfind("<p class='nav'>");
  std::string tables = body.substr(from, to - from);
  for (size_t at = 0; (at = tables.find("'../images/", at)) != std::string::npos;)
    tables.erase(at + 1, 3);
  return tables;
}

// The rows of the tables, without their headings: those that begin with
// `open`.
std::vector<std::string> Rows(const std::string& html, const std::string& open) {
  std::vector<std::string> rows;
  for (size_t pos = 0; (pos = html.find(open, pos)) != std::string::npos;) {
    const size_t end = html.find("</tr>\n", pos);
    std::string row = html.substr(pos, end - pos);
    for (size_t at = 0; (at = row.find("'../images/", at)) != std::string::npos;)
      row.erase(at + 1, 3);
    rows.push_back(row);
    pos = end;
  }
  return rows;
}

TEST(DayPages, DayOfIsTheLogsOwnClockDate) {
  EXPECT_EQ(DayName(DayOf(When(1, 23, 59, 59))), "2024-02-01");
  EXPECT_EQ(DayName(DayOf(When(2, 0, 0, 0))), "2024-02-02");
  // 00:30 at +0100 is still 23:30 the day before in UTC: the log's date counts.
  EXPECT_EQ(DayName(DayOf(When(2, 0, 30, 0, 60))), "2024-02-02");
  EXPECT_EQ(DayName(DayOf(When(1, 23, 30, 0, -300))), "2024-02-01");
  EXPECT_EQ(DayName(DayOf(Date(-1, 0))), "1969-12-31");
}

// The index shows each visitor's first and last time as the pages do, on
// the log's clock.
TEST(DayPages, IndexTimesAreTheLogsClockTimes) {
  const Date times[] = {When(9, 0, 0, 5, 60),      When(9, 12, 0, 0),
                        When(9, 12, 59, 59, -300), When(9, 23, 59, 59, 345),
                        When(9, 0, 59, 0, -720),   Date(-3599, 0)};
  Report report;
  for (size_t i = 0; i < sizeof times / sizeof times[0]; ++i) {
    report.Hit(("v" + std::to_string(i)).c_str(), "/x", times[i]);
  }
  TestSettings settings;
  const Pages sink = report.Pages(settings);
  for (size_t i = 0; i < sizeof times / sizeof times[0]; ++i) {
    String want;
    times[i].strftime(want, "%r");
    const std::string day = DayName(DayOf(times[i]));
    const std::string& index = sink.at("DB.days/" + day + ".html");
    EXPECT_NE(
        index.find("'>v" + std::to_string(i) + "</a></td><td align=right>1</td><td>" +
                   std::string(want.view()) + "</td><td>" + std::string(want.view()) + "</td>"),
        std::string::npos)
        << i << " " << want.view();
  }
}

// An index links to the place of each visitor's table by its key: the
// fragment names the anchor as the browser reads the page, a NUL or a
// byte that is not UTF-8 as U+FFFD (one for each part a decoder replaces).
TEST(DayPages, IndexLinksNameTheAnchorsAsTheBrowserReadsThem) {
  const struct {
    std::string key, fragment;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"a b'c\"<>&#", "a%20b%27c%22%3C%3E%26%23"},
      {std::string("n\0l", 3), "n%EF%BF%BDl"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xFF\xC3", "%EF%BF%BD%EF%BF%BD"},
      {"\xE2\x82x", "%EF%BF%BDx"},
      {"\xED\xA0\x80", "%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // a surrogate: three
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
  };
  Report report;
  for (const auto& c : cases) report.Hit(c.key, "/x", When(9, 1, 0, 0));
  // A key of 60,000 bytes that are not UTF-8, as long as a line lets it be:
  // shown cut short, linked to its page only, and every page stays in bounds.
  report.Hit(std::string(60000, '\xFF'), "/x", When(9, 1, 0, 0));
  TestSettings settings;
  const Pages sink = report.Pages(settings);
  const std::string& index = sink.at("DB.days/2024-02-09.html");
  for (const auto& c : cases) {
    EXPECT_NE(index.find("<a href='2024-02-09-t1.html#" + c.fragment + "'>"), std::string::npos)
        << c.fragment << "\n"
        << index;
  }
  EXPECT_NE(
      index.find("<a href='2024-02-09-t1.html'>" + std::string(1024, '\xFF') + "&hellip;</a>"),
      std::string::npos);
  EXPECT_LT(index.size(), 8192u);
}

// A trail that crosses midnight goes to two days, each day's table exactly
// the one the single page draws for that day's hits alone; a day without
// hits has no page and no calendar row.
TEST(DayPages, ATrailAcrossMidnightSplitsIntoItsDays) {
  for (const char* mode : {"Outline", "Detailed"}) {
    SCOPED_TRACE(mode);
    TestSettings settings;
    settings.Set("Mode", mode);
    Report all, first, second;
    struct {
      const char* visitor;
      const char* url;
      Date when;
      Report* day;
    } hits[] = {
        {"v", "/a/x.html", When(1, 23, 59, 0), &first},
        {"v", "/a/y.html", When(2, 0, 1, 0), &second},
        {"w", "/b/z.html", When(2, 0, 2, 0), &second},
        {"v", "/a/q.html", When(1, 23, 59, 30), &first},  // recorded late: its day still
        {"v", "/c/", When(4, 10, 0, 0, 120), nullptr},
    };
    Report third;
    for (auto& h : hits) {
      all.Hit(h.visitor, h.url, h.when, "http://ref.example/");
      (h.day ? h.day : &third)->Hit(h.visitor, h.url, h.when, "http://ref.example/");
    }
    const Pages sink = all.Pages(settings);
    std::vector<std::string> paths;
    for (const auto& p : sink) paths.push_back(p.first);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "DB.days/2024-02-01-t1.html", "DB.days/2024-02-01.html",
                         "DB.days/2024-02-02-t1.html", "DB.days/2024-02-02.html",
                         "DB.days/2024-02-04-t1.html", "DB.days/2024-02-04.html", "DB.html"}));
    const std::string listing_open = std::string(mode) == "Outline" ? "" : "<table border=0>";
    auto whole_of = [&](Report& r) {
      std::string whole = r.Whole(settings);
      return whole;
    };
    EXPECT_EQ(
        listing_open + Tables(sink.at("DB.days/2024-02-01-t1.html")).substr(listing_open.size()),
        whole_of(first));
    EXPECT_EQ(Tables(sink.at("DB.days/2024-02-02-t1.html")), whole_of(second));
    EXPECT_EQ(Tables(sink.at("DB.days/2024-02-04-t1.html")), whole_of(third));

    const std::string& calendar = sink.at("DB.html");
    EXPECT_NE(calendar.find("<a href='DB.days/2024-02-01.html'>2024-02-01</a></td><td "
                            "align=right>1</td><td align=right>2</td>"),
              std::string::npos)
        << calendar;
    EXPECT_NE(calendar.find("<a href='DB.days/2024-02-02.html'>2024-02-02</a></td><td "
                            "align=right>2</td><td align=right>2</td>"),
              std::string::npos);
    EXPECT_EQ(calendar.find("2024-02-03"), std::string::npos);

    const std::string& index = sink.at("DB.days/2024-02-02.html");
    EXPECT_NE(index.find("<a href='2024-02-02-t1.html#v'>v</a></td><td align=right>1</td>"),
              std::string::npos)
        << index;
    EXPECT_NE(index.find("<a href='../DB.html'>Calendar</a>"), std::string::npos);
  }
}

// A visitor too long for one page goes on over the next ones, cut between
// rows: the rows of its pages, in order, are the rows of its whole table,
// each page's table ends properly and the next opens with the heading
// marked as continued. Pages link to their neighbours. A visitor of very
// many hits is drawn a part at a time: its pages are the same.
TEST(DayPages, AVisitorLongerThanAPageContinuesOnTheNext) {
  struct Case {
    const char* mode;
    int hits;
    size_t max_body;
  } cases[] = {
      {"Outline", 3000, 64 * 1024},
      {"Detailed", 3000, 64 * 1024},
      {"Outline", static_cast<int>(DetailedBreakout::kRowsKeptFor) + 9000,
       PageSink::kMaxFileBytes - 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.hits));
    const bool outline = std::string(c.mode) == "Outline";
    Report report;
    report.Hit("a", "/first.html", When(3, 8, 0, 0));
    for (int i = 0; i < c.hits; ++i) {
      report.Hit("long",
                 "/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 5) + "/p" +
                     std::to_string(i) + ".html",
                 When(3, 9 + i / 3600, i / 60 % 60, i % 60), "http://r.example/&'x");
    }
    report.Hit("z", "/last.html", When(3, 18, 0, 0));
    TestSettings settings;
    settings.Set("Mode", c.mode);
    const std::string whole = report.Whole(settings);
    const Pages sink = report.Pages(settings, c.max_body);

    std::vector<std::string> rows;
    size_t pages = 0;
    const std::string row_open = outline ? "<tr>\n  <td valign=center >" : "<tr><td width=30>";
    const std::string continued = outline ? "<b>long: (continued)</b>" : "<b>long (continued)</b>";
    for (int n = 1;; ++n) {
      auto it = sink.find("DB.days/2024-02-03-t" + std::to_string(n) + ".html");
      if (it == sink.end()) break;
      ++pages;
      const std::string& body = it->second;
      const std::vector<std::string> page_rows = Rows(body, row_open);
      rows.insert(rows.end(), page_rows.begin(), page_rows.end());
      // Every table that opens on the page closes on it.
      size_t opened = 0, closed = 0;
      for (size_t at = 0; (at = body.find("<table", at)) != std::string::npos; ++at) ++opened;
      for (size_t at = 0; (at = body.find("</table>", at)) != std::string::npos; ++at) ++closed;
      EXPECT_EQ(opened, closed) << n;
      if (n > 1) {
        EXPECT_NE(
            body.find("<a href='2024-02-03-t" + std::to_string(n - 1) + ".html'>Previous page</a>"),
            std::string::npos);
        if (sink.count("DB.days/2024-02-03-t" + std::to_string(n + 1) + ".html")) {
          EXPECT_NE(body.find(continued), std::string::npos) << n;
        }
      }
    }
    EXPECT_GT(pages, 5u);
    EXPECT_EQ(rows, Rows(whole, row_open));
    EXPECT_EQ(rows.size(),
              outline ? Rows(whole, row_open).size() : static_cast<size_t>(c.hits) + 2);
    // The index links each visitor to the page its table starts on.
    const std::string& index = sink.at("DB.days/2024-02-03.html");
    const int last = c.hits - 1, hour = 9 + last / 3600;
    char last_time[32];
    std::snprintf(last_time, sizeof last_time, "%02d:%02d:%02d %s", hour > 12 ? hour - 12 : hour,
                  last / 60 % 60, last % 60, hour >= 12 ? "PM" : "AM");
    EXPECT_NE(
        index.find("<a href='2024-02-03-t1.html#long'>long</a></td><td align=right>" +
                   std::to_string(c.hits) + "</td><td>09:00:00 AM</td><td>" + last_time + "</td>"),
        std::string::npos)
        << index.substr(0, 2000);
    EXPECT_NE(index.find("<a href='2024-02-03-t" + std::to_string(pages) + ".html#z'>z</a>"),
              std::string::npos);
  }
}

// Texts as long as a log line lets them be, each byte escaped to the
// longest reference: every page still fits, in both modes.
TEST(DayPages, PagesStayInBoundsWhateverTheTexts) {
  for (const char* mode : {"Outline", "Detailed"}) {
    SCOPED_TRACE(mode);
    Report report;
    const std::string key(40000, '"');
    for (int i = 0; i < 12; ++i) {
      const std::string url =
          "/" + std::string(2000, '"') + "/" + std::to_string(i) + std::string(9000, '&');
      report.Hit(key + std::to_string(i % 3), url, When(10, 1, 0, i),
                 std::string(12000, '\'').c_str());
    }
    TestSettings settings;
    settings.Set("Mode", mode);
    const Pages sink = report.Pages(settings);  // checks every body against the limit
    EXPECT_GT(sink.size(), 4u);
  }
}

// Indexes and the calendar go on over further pages too, each within the
// limit, each row on exactly one page, in key order after the busiest.
// Enough visitors that the store is split by day in several runs at once.
TEST(DayPages, LongIndexesAndCalendarsSplitIntoPages) {
  Report report;
  for (int v = 0; v < 9000; ++v) {
    const std::string key = "visitor-" + std::to_string(10000 + v);
    for (int h = 0; h <= v % 13; ++h) report.Hit(key.c_str(), "/p.html", When(5, 10, 0, h));
    if (v % 3 == 0) report.Hit(key.c_str(), "/q.html", When(6, 10, 0, 0));
  }
  for (int d = 0; d < 400; ++d)
    report.Hit("late", "/r.html", Date(When(7, 1, 0, 0).seconds() + d * 86400, 0));
  TestSettings settings;
  const Pages sink = report.Pages(settings, 16 * 1024);
  for (const auto& day :
       {std::make_pair("2024-02-05", 9000u), std::make_pair("2024-02-06", 3000u)}) {
    SCOPED_TRACE(day.first);
    std::vector<std::string> keys;  // of the rows after the busiest, in page order
    size_t index_pages = 0;
    for (int n = 1;; ++n) {
      const std::string name = std::string("DB.days/") + day.first +
                               (n == 1 ? std::string() : "-i" + std::to_string(n)) + ".html";
      if (!sink.count(name)) break;
      ++index_pages;
      const std::string& body = sink.at(name);
      size_t at = n == 1 ? body.find("All visitors") : 0;
      ASSERT_NE(at, std::string::npos);
      while ((at = body.find("'>visitor-", at)) != std::string::npos) {
        at += 2;
        keys.push_back(body.substr(at, body.find('<', at) - at));
      }
    }
    EXPECT_GT(index_pages, 3u);
    ASSERT_EQ(keys.size(), day.second);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  }
  const std::string& first = sink.at("DB.days/2024-02-05.html");
  const size_t busiest = first.find("Busiest visitors");
  ASSERT_NE(busiest, std::string::npos);
  EXPECT_LT(first.find("#visitor-10012'>", busiest), first.find("All visitors"));
  EXPECT_NE(first.find("<a href='2024-02-05-i2.html'>Next page</a>"), std::string::npos);
  // 402 days in the calendar over its pages, each on one, linked from where
  // it stands.
  size_t days = 0, calendar_pages = 0;
  for (const auto& p : sink) {
    if (p.first != "DB.html" && p.first.find("/calendar-") == std::string::npos) continue;
    ++calendar_pages;
    const std::string link = p.first == "DB.html" ? "<a href='DB.days/20" : "<a href='20";
    for (size_t at = 0; (at = p.second.find(link, at)) != std::string::npos; ++at) ++days;
  }
  EXPECT_EQ(days, 402u);
  EXPECT_GT(calendar_pages, 1u);
  EXPECT_NE(sink.at("DB.html").find("<a href='DB.days/calendar-2.html'>Next page</a>"),
            std::string::npos);
  EXPECT_NE(sink.at("DB.days/calendar-2.html").find("<a href='../DB.html'>Previous page</a>"),
            std::string::npos);
}

// The pool of drawn tables' memory under a budget: a run waits for memory
// while others hold the budget, unless it is the caller's turn, and memory
// given back is kept for the next runs only within the budget.
TEST(DayPages, DrawnMemoryStaysWithinItsBudget) {
  const std::shared_ptr<HeldPool> pool = HeldPool::Make(1000);
  auto grow = [&pool](std::shared_ptr<HeldBytes>& bytes, size_t capacity) {
    bytes->data.reset(new char[capacity]);
    bytes->capacity = capacity;
    pool->Drawn(*bytes);
  };
  std::shared_ptr<HeldBytes> first = pool->Get(0);
  grow(first, 600);
  std::shared_ptr<HeldBytes> second = pool->Get(1);  // within the budget still
  grow(second, 500);
  // Past the budget: run 2 gets memory once run 0 is done and it is its turn.
  std::shared_ptr<HeldBytes> third;
  std::thread waiter([&pool, &third] { third = pool->Get(2); });
  first.reset();
  pool->Turn(2);
  waiter.join();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->capacity, 0u);  // 500 + 600 is past the budget: freed
  second.reset();                  // kept for the next
  EXPECT_EQ(pool->Get(3)->capacity, 500u);
}

// A saved day's bytes as the host hands them over.
class SavedBytes : public Plugin::SavedDay {
 public:
  explicit SavedBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string_view bytes() const override { return bytes_; }

 private:
  std::string bytes_;
};

// A saved day grown by new hits, read and drawn a window of visitors at a
// time, is the day loaded and then recorded to: the same segment, pages
// (a visitor longer than a page among them, new visitors before, between
// and after the saved ones) and totals; other days are left as they were.
TEST(DayPages, AGrownDayIsTheDayLoadedAndRecordedTo) {
  const int64_t day = DayOf(When(3, 0, 0, 0));
  auto saved_hits = [](Report& r) {
    for (int v = 0; v < 700; ++v) {
      char key[16];
      std::snprintf(key, sizeof key, "v%04d", v);
      for (int h = 0; h < 25; ++h)
        r.Hit(key, "/s" + std::to_string(v % 9) + "/p" + std::to_string(h) + ".html",
              When(3, 1 + h % 20, v % 60, h), "/from");
    }
    for (int i = 0; i < 3000; ++i)
      r.Hit("v0300-long", "/d" + std::to_string(i % 7) + "/e" + std::to_string(i) + ".html",
            When(3, 9 + i / 3600, i / 60 % 60, i % 60));
  };
  auto new_hits = [](Report& r) {
    r.Hit("a-new", "/first.html", When(3, 22, 0, 0));
    r.Hit("v0300-long", "/d1/later.html", When(3, 22, 1, 0));
    r.Hit("v0100", "/again.html", When(3, 22, 2, 0));
    r.Hit("v0100x", "/between.html", When(3, 22, 3, 0));
    r.Hit("v0100", "/other-day.html", When(4, 1, 0, 0));
    r.Hit("zz-new", "/last.html", When(3, 23, 59, 59));
  };
  for (const char* mode : {"Outline", "Detailed"}) {
    SCOPED_TRACE(mode);
    TestSettings settings;
    settings.Set("Mode", mode);
    Report first;
    saved_hits(first);
    Serialize saved_stream;
    first.plugin().SaveDay(day, saved_stream);
    const std::string saved = saved_stream.bytes();

    Report loaded;
    Serialize load(saved);
    ASSERT_TRUE(loaded.plugin().LoadDay(load));
    new_hits(loaded);
    Serialize want;
    loaded.plugin().SaveDay(day, want);
    MemorySink want_pages(64 * 1024);
    ASSERT_TRUE(loaded.plugin().OutputDayPages(want_pages, "DB", "Trails", settings, day));

    Report grown;
    new_hits(grown);
    SavedBytes bytes(saved);
    ASSERT_TRUE(grown.plugin().CanGrowDay(day, bytes));
    Serialize got;
    MemorySink got_pages(64 * 1024);
    ASSERT_TRUE(grown.plugin().GrowDay(day, bytes, got, &got_pages, "DB", "Trails", settings));
    EXPECT_TRUE(got.bytes() == want.bytes());
    EXPECT_GT(got_pages.pages.size(), 10u);
    EXPECT_EQ(got_pages.pages, want_pages.pages);
    EXPECT_EQ(grown.plugin().HeldDays(), std::vector<int64_t>{day + 1});
    EXPECT_EQ(grown.plugin().AllDayTotals(), loaded.plugin().AllDayTotals());
    EXPECT_EQ(grown.plugin().AllVisitors(), loaded.plugin().AllVisitors());
  }
}

// Only a day saved in key order, with hits of that day alone, is grown; a
// segment of the order of the store's table is loaded as it always was.
TEST(DayPages, OnlyADaySavedInKeyOrderIsGrown) {
  const int64_t day = DayOf(When(3, 0, 0, 0));
  Report r;
  r.Hit("a", "/1.html", When(3, 1, 0, 0)).Hit("b", "/2.html", When(3, 2, 0, 0));
  Serialize stream;
  r.plugin().SaveDay(day, stream);
  const std::string sorted = stream.bytes();
  // The same day with its two visitors the other way round.
  DayStoreCursor cursor(sorted);
  DayStoreCursor::Entry a, b;
  ASSERT_TRUE(cursor.Next(&a) && cursor.Next(&b));
  const std::string swapped = sorted.substr(0, a.begin) + sorted.substr(b.begin, b.end - b.begin) +
                              sorted.substr(a.begin, a.end - a.begin);
  const struct {
    const char* name;
    std::string bytes;
    int64_t day;
    bool grows;
  } cases[] = {
      {"key order", sorted, day, true},
      {"table order", swapped, day, false},
      {"hits of another day", sorted, day + 1, false},
      {"damaged", sorted.substr(0, sorted.size() - 3), day, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Report grown;
    SavedBytes bytes(c.bytes);
    EXPECT_EQ(grown.plugin().CanGrowDay(c.day, bytes), c.grows);
  }
  Report old;
  Serialize load(swapped);
  EXPECT_TRUE(old.plugin().LoadDay(load));
  EXPECT_EQ(old.plugin().AllDayTotals().at(day), (DetailedBreakout::DayTotals{2, 2}));
}

}  // namespace
