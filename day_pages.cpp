#include "day_pages.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/html.h"
#include "ordered_work.h"
#include "parallel_page.h"

namespace {

// Visitors shown first on a day's index, the busiest.
constexpr size_t kBusiest = 10;
// The longest key an index shows whole and links to the place of.
constexpr size_t kIndexKeyBytes = 1024;

std::string Escaped(std::string_view text) {
  std::string out;
  html::AppendEscaped(&out, text);
  return out;
}

// The length of the UTF-8 sequence at the start of `text`, or 0 when it
// is not one; *bad is then how many bytes a decoder replaces with one
// U+FFFD (the longest start of a sequence there, at least one byte).
size_t Utf8Length(std::string_view text, size_t* bad) {
  const unsigned char b = static_cast<unsigned char>(text[0]);
  size_t need;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    const unsigned char c = k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
    const bool ok = k == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    if (!ok) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

// Text as a URL fragment that finds the anchor the page names with it:
// bytes other than unreserved ones percent-encoded (so that it is also
// safe inside an attribute), and what the page shows as U+FFFD (a NUL,
// bytes that are not UTF-8) encoded as U+FFFD too.
void AppendFragment(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  auto encode = [out](unsigned char c) {
    out->push_back('%');
    out->push_back(kHex[c >> 4]);
    out->push_back(kHex[c & 15]);
  };
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text[0]);
    size_t bad = 0;
    const size_t n = c == 0 ? 0 : Utf8Length(text, &bad);
    if (n == 0) {
      out->append("%EF%BF%BD");
      text.remove_prefix(c == 0 ? 1 : bad);
      continue;
    }
    for (size_t k = 0; k < n; ++k) {
      const unsigned char b = static_cast<unsigned char>(text[k]);
      if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
          b == '.' || b == '_' || b == '~') {
        out->push_back(static_cast<char>(b));
      } else {
        encode(b);
      }
    }
    text.remove_prefix(n);
  }
}

// A link, or the label alone where there is nowhere to go.
void AppendNavLink(std::string* out, const std::string& href, const char* label) {
  if (href.empty()) {
    out->append("<span class='off'>").append(label).append("</span>");
  } else {
    out->append("<a href='").append(Escaped(href)).append("'>").append(label).append("</a>");
  }
}

// The links at the top and bottom of a page; empty targets for none.
std::string Nav(const std::string& calendar, const std::string& day, const std::string& day_label,
                const std::string& previous, const std::string& next) {
  std::string out = "<p class='nav'>";
  AppendNavLink(&out, calendar, "Calendar");
  if (!day_label.empty()) {
    out.append(" | ");
    AppendNavLink(&out, day, day_label.c_str());
  }
  out.append(" | ");
  AppendNavLink(&out, previous, "Previous page");
  out.append(" | ");
  AppendNavLink(&out, next, "Next page");
  out.append("</p>\n");
  return out;
}

// The room a pair of navigation paragraphs may take.
size_t NavReserve(const DayPageNames& names) { return 2 * (600 + 3 * names.stem.size()); }

// Lays rows onto pages of a list (an index or the calendar): `head` opens
// the rows of every page, `tail` closes them, and a page is written as soon
// as it is full. page_name(n) names page n; nav(n, has_next) is its links.
template <class Name, class NavOf>
class ListPager {
 public:
  ListPager(PageSink& sink, std::string title, std::string head, std::string tail, size_t reserve,
            Name name, NavOf nav)
      : sink_(sink),
        title_(std::move(title)),
        head_(std::move(head)),
        tail_(std::move(tail)),
        limit_(std::min(sink.MaxBodyBytes(), TrailPager::kPageBytes) -
               std::min(std::min(sink.MaxBodyBytes(), TrailPager::kPageBytes) / 2, reserve)),
        name_(std::move(name)),
        nav_(std::move(nav)) {}

  // Text before the rows of the current page (a section's heading).
  void Preface(std::string_view text) { body_.append(text); }

  // make(page) is the row as written on that page.
  template <class Make>
  void Row(const Make& make) {
    std::string row = make(page_);
    if (!Fits(row)) {
      NextPage();
      row = make(page_);
    }
    Append(row);
  }

  // A row that is the same on any page.
  void FixedRow(std::string_view row) {
    if (!Fits(row)) NextPage();
    Append(row);
  }

  // Ends the rows begun (a section); the next row opens them again.
  void EndRows() {
    if (rows_ > 0) body_.append(tail_);
    rows_ = 0;
  }

  bool Finish() {
    EndRows();
    Write(false);
    return ok_;
  }

 private:
  bool Fits(std::string_view row) const {
    return rows_ == 0 || body_.size() + row.size() + tail_.size() <= limit_;
  }
  void NextPage() {
    Write(true);
    ++page_;
    body_.clear();
    rows_ = 0;
  }
  void Append(std::string_view row) {
    if (rows_ == 0) body_.append(head_);
    body_.append(row);
    ++rows_;
  }
  void Write(bool has_next) {
    if (rows_ > 0) body_.append(tail_);
    const std::string nav = nav_(page_, has_next);
    const std::string title = title_ + (page_ > 1 ? ", page " + std::to_string(page_) : "");
    const std::string_view parts[] = {nav, body_, nav};
    ok_ = sink_.WriteParts(name_(page_), title, parts, 3) && ok_;
  }

  PageSink& sink_;
  const std::string title_, head_, tail_;
  const size_t limit_;
  Name name_;
  NavOf nav_;
  std::string body_;
  size_t page_ = 1;
  size_t rows_ = 0;
  bool ok_ = true;
};

template <class Name, class NavOf>
ListPager<Name, NavOf> MakeListPager(PageSink& sink, std::string title, std::string head,
                                     std::string tail, size_t reserve, Name name, NavOf nav) {
  return ListPager<Name, NavOf>(sink, std::move(title), std::move(head), std::move(tail), reserve,
                                std::move(name), std::move(nav));
}

}  // namespace

int64_t DayOf(const Date& time) { return time.ClockDay(); }

std::string DayName(int64_t day) {
  String text;
  Date(day * 86400, 0).strftime(text, "%Y-%m-%d");
  return std::string(text.view());
}

std::string DayPageNames::Calendar(size_t page) const {
  return page <= 1 ? stem + ".html" : InDays("calendar-" + std::to_string(page) + ".html");
}

std::string DayPageNames::Day(int64_t day) { return DayName(day) + ".html"; }

std::string DayPageNames::Index(int64_t day, size_t page) {
  return page <= 1 ? Day(day) : DayName(day) + "-i" + std::to_string(page) + ".html";
}

std::string DayPageNames::Trails(int64_t day, size_t page) {
  std::string name;
  AppendTrails(&name, DayName(day), page);
  return name;
}

void DayPageNames::AppendTrails(std::string* out, std::string_view day_name, size_t page) {
  out->append(day_name).append("-t").append(std::to_string(page)).append(".html");
}

PageWriters::PageWriters(PageSink& sink, int threads) : sink_(sink) {
  for (int i = 0; i < std::max(threads, 1); ++i) threads_.emplace_back([this] { Work(); });
}

PageWriters::~PageWriters() { Finish(); }

HeldPool::~HeldPool() {
  for (HeldBytes* bytes : free_) delete bytes;
}

std::shared_ptr<HeldBytes> HeldPool::Get(size_t run, size_t hits) {
  HeldBytes* bytes = nullptr;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // What the run will take: its hits at the bytes a hit took so far.
    const size_t expect = static_cast<size_t>(static_cast<double>(hits) * bytes_per_hit_);
    // A buffer kept is used again at no cost; more only within the
    // budget, or in its turn.
    auto may = [this, run, expect] {
      const size_t reuse = free_.empty() ? 0 : free_.back()->capacity;
      const size_t more = expect > reuse ? expect - reuse : 0;
      return out_bytes_ + free_bytes_ + more <= budget_ || run <= turn_;
    };
    if (!may()) {
      ++waiting_;
      cv_.wait(lock, may);
      --waiting_;
    }
    if (!free_.empty()) {
      bytes = free_.back();
      free_.pop_back();
      free_bytes_ -= bytes->capacity;
    } else {
      bytes = new HeldBytes();
    }
    const size_t counted = std::max(bytes->capacity, expect);
    out_bytes_ += counted;
    counted_[bytes] = counted;
  }
  bytes->size = 0;
  std::shared_ptr<HeldPool> self = shared_from_this();
  return std::shared_ptr<HeldBytes>(bytes, [self](HeldBytes* b) { self->Put(b); });
}

void HeldPool::Drawn(const HeldBytes& bytes, size_t hits) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t& counted = counted_[&bytes];
  out_bytes_ = out_bytes_ - counted + bytes.capacity;
  counted = bytes.capacity;
  if (hits > 0) {
    const double per_hit = static_cast<double>(bytes.size) / static_cast<double>(hits);
    bytes_per_hit_ = bytes_per_hit_ == 0 ? per_hit : (3 * bytes_per_hit_ + per_hit) / 4;
  }
}

void HeldPool::Turn(size_t run) {
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(mu_);
    turn_ = run;
    waiting = waiting_ > 0;
  }
  if (waiting) cv_.notify_all();
}

void HeldPool::Put(HeldBytes* bytes) {
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto counted = counted_.find(bytes);
    out_bytes_ -= counted->second;
    counted_.erase(counted);
    // A buffer grown for an exceptional run would make every later run as
    // large: it goes.
    if (budget_ == SIZE_MAX || (bytes->capacity <= kKeptBytes &&
                                out_bytes_ + free_bytes_ + bytes->capacity <= budget_)) {
      free_.push_back(bytes);
      free_bytes_ += bytes->capacity;
      bytes = nullptr;
    }
    waiting = waiting_ > 0;
  }
  delete bytes;
  if (waiting) cv_.notify_all();
}

void PageBody::Add(std::string_view text) {
  if (text.empty()) return;
  if (!parts.empty() && parts.back().bytes == nullptr &&
      parts.back().offset + parts.back().size == own.size()) {
    parts.back().size += text.size();
  } else {
    parts.push_back(Part{nullptr, own.size(), text.size()});
  }
  own.append(text);
  size += text.size();
}

void PageBody::Add(const std::shared_ptr<HeldBytes>& bytes, size_t offset, size_t n) {
  if (n == 0) return;
  if (!parts.empty() && parts.back().bytes == bytes &&
      parts.back().offset + parts.back().size == offset) {
    parts.back().size += n;  // the next row of the same run
  } else {
    parts.push_back(Part{bytes, offset, n});
  }
  size += n;
}

void PageBody::Views(std::vector<std::string_view>* out) const {
  for (const Part& p : parts) {
    const char* base = p.bytes ? p.bytes->data.get() : own.data();
    out->emplace_back(base + p.offset, p.size);
  }
}

PageBody PageWriters::Body() {
  std::lock_guard<std::mutex> lock(mu_);
  if (free_.empty()) return PageBody();
  PageBody body = std::move(free_.back());
  free_.pop_back();
  return body;
}

void PageWriters::Write(std::string path, std::string title, std::string nav, PageBody body) {
  bool wake;
  {
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [this] { return jobs_.size() < 2 * threads_.size(); });
    jobs_.push_back(Job{std::move(path), std::move(title), std::move(nav), std::move(body)});
    wake = idle_ > 0;
  }
  if (wake) job_.notify_one();
}

void PageWriters::Work() {
  for (;;) {
    Job job;
    bool wake;
    {
      std::unique_lock<std::mutex> lock(mu_);
      while (!quit_ && jobs_.empty()) {
        ++idle_;
        job_.wait(lock);
        --idle_;
      }
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // The one who hands pages over waits only when the queue was full.
      wake = jobs_.size() + 1 == 2 * threads_.size();
    }
    if (wake) room_.notify_one();
    std::vector<std::string_view> parts{job.nav};
    job.body.Views(&parts);
    parts.push_back(job.nav);
    const bool ok = sink_.WriteParts(job.path, job.title, parts.data(), parts.size());
    job.body.Clear();  // lets go of the drawn tables' bytes
    std::lock_guard<std::mutex> lock(mu_);
    ok_ = ok_ && ok;
    if (free_.size() < 4 * threads_.size()) free_.push_back(std::move(job.body));
  }
}

bool PageWriters::Finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  job_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  return ok_;
}

TrailPager::TrailPager(PageWriters& writers, const DayPageNames& names, int64_t day,
                       std::string open, std::string close, std::string end)
    : writers_(writers),
      names_(names),
      day_(day),
      open_(std::move(open)),
      close_(std::move(close)),
      end_(std::move(end)),
      limit_(std::min(writers.sink().MaxBodyBytes(), kPageBytes) -
             std::min(std::min(writers.sink().MaxBodyBytes(), kPageBytes) / 2, NavReserve(names))) {
  body_ = writers_.Body();
  Put(open_);
}

size_t TrailPager::Room() const {
  const size_t used = body_.size + close_.size();
  return used >= limit_ ? 0 : limit_ - used;
}

void TrailPager::Put(const DrawnTables& drawn, size_t from, size_t to, bool copy) {
  if (copy) {
    body_.Add(std::string_view(drawn.held->data.get() + from, to - from));
  } else {
    body_.Add(drawn.held, from, to - from);
  }
}

void TrailPager::Write(bool has_next) {
  const std::string calendar = "../" + names_.Calendar(1);
  const std::string previous = page_ > 1 ? DayPageNames::Trails(day_, page_ - 1) : std::string();
  const std::string next = has_next ? DayPageNames::Trails(day_, page_ + 1) : std::string();
  const std::string day = DayName(day_);
  Put(close_);
  writers_.Write(names_.InDays(DayPageNames::Trails(day_, page_)),
                 names_.title + ", " + day + ", trails page " + std::to_string(page_),
                 Nav(calendar, DayPageNames::Day(day_), day, previous, next), std::move(body_));
}

void TrailPager::Turn() {
  Write(true);
  ++page_;
  body_ = writers_.Body();
  Put(open_);
}

void TrailPager::Add(const DrawnTables& drawn, bool copy) {
  size_t at = 0;  // where the visitor's bytes start
  for (size_t j = 0; j < drawn.mark.size(); ++j) {
    const size_t* m = drawn.marks.data() + drawn.mark[j];
    const size_t rows = drawn.rows[j];
    const bool resumed = j == 0 && drawn.resumes;
    if (!resumed) {
      // [at, m[0]) the continued heading, [m[0], m[1]) the heading.
      const size_t first_row = rows > 0 ? m[2] - m[1] : 0;
      const bool page_has_tables = body_.size > open_.size();
      if (page_has_tables && m[1] - m[0] + first_row + end_.size() > Room()) Turn();
      Put(drawn, m[0], m[1], copy);
      first_page_.push_back(page_);
      continued_.assign(drawn.held->data.get() + at, m[0] - at);
    }
    size_t row_start = m[1];
    for (size_t r = 0; r < rows; ++r) {
      const size_t row_end = m[2 + r];
      const bool fresh = body_.size <= open_.size() + continued_.size();  // a page just begun
      if ((r > 0 || resumed) && !fresh && row_end - row_start + end_.size() > Room()) {
        Put(end_);
        Turn();
        Put(continued_);
      }
      Put(drawn, row_start, row_end, copy);
      row_start = row_end;
    }
    if (!(j + 1 == drawn.mark.size() && drawn.goes_on)) Put(end_);
    at = rows > 0 ? m[1 + rows] : m[1];
  }
}

void TrailPager::Finish() { Write(false); }

namespace {

// Visitors whose index rows are made together, on one thread.
constexpr size_t kRowsPerRun = 1024;

// The clock time on the log's clock as Date::strftime's "%r" writes it
// ("01:02:03 PM"), made by hand: an index has a row for every visitor.
void AppendClockText(std::string* out, const Date& time) {
  const int64_t local = time.seconds() + int64_t{time.offset_minutes()} * 60;
  const int64_t of_day = ((local % 86400) + 86400) % 86400;
  const int hour = static_cast<int>(of_day / 3600);
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  const int minute = static_cast<int>(of_day / 60 % 60), second = static_cast<int>(of_day % 60);
  char text[] = "00:00:00 AM";
  auto put = [&text](int at, int value) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  put(0, hour12);
  put(3, minute);
  put(6, second);
  if (hour >= 12) text[9] = 'P';
  out->append(text, sizeof text - 1);
}

// The index rows of a run of a day's visitors, one after the other, and
// where each ends.
struct IndexRows {
  std::string text;
  std::vector<size_t> ends;
};

// The row of visitor i of `day` onto *out; its table starts on trail page
// `page`. `day_name` is DayName(day.day).
void AppendIndexRow(std::string* out, const DayTrails& day, const std::string& day_name, size_t i,
                    size_t page) {
  const std::string_view key = day.keys[i]->view();
  Date first, last;
  if (i < day.first.size() && i < day.last.size()) {
    first = day.first[i];
    last = day.last[i];
  } else {
    const TrailNode* const* nodes = day.nodes.data() + day.start[i];
    first = last = nodes[0]->data.first;
    for (size_t h = 1; h < day.hits(i); ++h) {
      const Date& t = nodes[h]->data.first;
      if (t.Compare(first) < 0) first = t;
      if (t.Compare(last) > 0) last = t;
    }
  }
  out->append("<tr><td><a href='");
  DayPageNames::AppendTrails(out, day_name, page);
  if (key.size() <= kIndexKeyBytes) {
    out->push_back('#');
    AppendFragment(out, key);
    out->append("'>");
    html::AppendEscaped(out, key);
  } else {
    // A key this long is shown cut short, and the link goes to the page
    // only: a row stays small enough for any page.
    out->append("'>");
    html::AppendEscaped(out, key.substr(0, kIndexKeyBytes));
    out->append("&hellip;");
  }
  out->append("</a></td><td align=right>").append(std::to_string(day.hits(i)));
  out->append("</td><td>");
  AppendClockText(out, first);
  out->append("</td><td>");
  AppendClockText(out, last);
  out->append("</td></tr>\n");
}

}  // namespace

bool WriteDayIndex(PageSink& sink, const DayPageNames& names, const DayTrails& day,
                   const std::vector<size_t>& first_page) {
  const std::string day_name = DayName(day.day);
  auto name = [&names, &day](size_t page) {
    return names.InDays(DayPageNames::Index(day.day, page));
  };
  auto nav = [&names, &day, &day_name](size_t page, bool has_next) {
    return Nav("../" + names.Calendar(1), DayPageNames::Day(day.day), day_name,
               page > 1 ? DayPageNames::Index(day.day, page - 1) : std::string(),
               has_next ? DayPageNames::Index(day.day, page + 1) : std::string());
  };
  const std::string head =
      "<table "
      "class='visitors'>\n<tr><th>Visitor</th><th>Hits</th><th>First</th><th>Last</th></tr>\n";
  auto pager = MakeListPager(sink, names.title + ", " + day_name, head, "</table>\n",
                             NavReserve(names), name, nav);

  size_t total = 0;
  for (size_t i = 0; i < day.visitors(); ++i) total += day.hits(i);
  pager.Preface("<p>" + std::to_string(day.visitors()) + " visitors, " + std::to_string(total) +
                " hits on " + day_name + " (times on the log's clock).</p>\n");

  std::string row;
  if (day.visitors() > kBusiest) {
    std::vector<size_t> order(day.visitors());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::partial_sort(order.begin(), order.begin() + kBusiest, order.end(),
                      [&day](size_t a, size_t b) {
                        return day.hits(a) != day.hits(b) ? day.hits(a) > day.hits(b) : a < b;
                      });
    pager.Preface("<h2>Busiest visitors</h2>\n");
    for (size_t k = 0; k < kBusiest; ++k) {
      row.clear();
      AppendIndexRow(&row, day, day_name, order[k], first_page[order[k]]);
      pager.FixedRow(row);
    }
    pager.EndRows();
    pager.Preface("<h2>All visitors</h2>\n");
  }
  // Every visitor's row: runs of rows made side by side, laid onto the
  // pages in order.
  const size_t runs = (day.visitors() + kRowsPerRun - 1) / kRowsPerRun;
  InOrder<IndexRows>(
      runs, ParallelPage::DefaultThreads(),
      [&](size_t r, IndexRows& rows) {
        rows.text.clear();
        rows.ends.clear();
        const size_t end = std::min(day.visitors(), (r + 1) * kRowsPerRun);
        for (size_t i = r * kRowsPerRun; i < end; ++i) {
          AppendIndexRow(&rows.text, day, day_name, i, first_page[i]);
          rows.ends.push_back(rows.text.size());
        }
      },
      [&](size_t, IndexRows& rows) {
        size_t from = 0;
        for (size_t to : rows.ends) {
          pager.FixedRow(std::string_view(rows.text).substr(from, to - from));
          from = to;
        }
      });
  return pager.Finish();
}

bool WriteCalendar(PageSink& sink, const DayPageNames& names, const std::vector<DaySummary>& days) {
  // Page 1 is in the report's directory, the others beside the days.
  auto from = [&names](size_t page, const std::string& file_in_days) {
    return page <= 1 ? names.InDays(file_in_days) : file_in_days;
  };
  auto calendar_link = [&names](size_t from_page, size_t page) {
    if (from_page <= 1) return names.Calendar(page);  // page > 1 here
    return page <= 1 ? "../" + names.Calendar(1) : "calendar-" + std::to_string(page) + ".html";
  };
  auto nav = [&](size_t page, bool has_next) {
    return Nav(page > 1 ? calendar_link(page, 1) : std::string(), std::string(), std::string(),
               page > 1 ? calendar_link(page, page - 1) : std::string(),
               has_next ? calendar_link(page, page + 1) : std::string());
  };
  auto name = [&names](size_t n) { return names.Calendar(n); };
  auto pager = MakeListPager(
      sink, names.title,
      "<table class='calendar'>\n<tr><th>Day</th><th>Visitors</th><th>Hits</th></tr>\n",
      "</table>\n", NavReserve(names), name, nav);
  if (days.empty()) {
    pager.Preface("<p>No hits yet.</p>\n");
  } else {
    uint64_t hits = 0;
    for (const DaySummary& d : days) hits += d.hits;
    pager.Preface(
        "<p>Visitor trails by day (dates on the log's clock): " + std::to_string(days.size()) +
        (days.size() == 1 ? " day, " : " days, ") + std::to_string(hits) +
        " hits. Each day lists its visitors and links to their trails.</p>\n");
  }
  for (const DaySummary& d : days) {
    const std::string day_name = DayName(d.day);
    pager.Row([&](size_t page) {
      return "<tr><td><a href='" + Escaped(from(page, DayPageNames::Day(d.day))) + "'>" + day_name +
             "</a></td><td align=right>" + std::to_string(d.visitors) + "</td><td align=right>" +
             std::to_string(d.hits) + "</td></tr>\n";
    });
  }
  return pager.Finish();
}
