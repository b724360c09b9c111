// WriteReport writes a report directory: index.html (what was read, the
// totals, and a link to every page with what it shows), one complete HTML
// page per report instance around that instance's fragment, and images/
// with the tree connectors. An instance whose report has several pages has
// its main page there and the others in a directory of its own beside it
// (doc/report-layout.md); no page of those is larger than
// PageSink::kMaxFileBytes.
//
// Every text it puts into index.html or a page's title and heading is
// HTML-escaped; a fragment goes into its page's body unchanged. The
// directory is created if missing. A failed write leaves an existing
// directory as it was: everything is written into a fresh temporary
// directory first and moved into place only when all of it was written.
// On failure WriteReport returns false with one line naming the path.
#ifndef BREAKOUT_APP_REPORT_WRITER_H_
#define BREAKOUT_APP_REPORT_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/date.h"
#include "host/page_sink.h"
#include "host/report_about.h"

struct ReportSummary {
  std::vector<std::string> logs;  // the logs read, as named by the user
  uint64_t lines = 0;
  uint64_t records = 0;
  uint64_t skipped = 0;
  bool has_times = false;  // false when no record was read
  // The counts and times cover every run that went into a saved state, not
  // only the logs of this run.
  bool cumulative = false;
  Date first_time;
  Date last_time;
};

struct ReportPage {
  // A plain file name ending in ".html": no '/', no NUL, not starting with
  // '.', not "index.html", and unique within one report.
  std::string file_name;
  std::string full_name;  // the instance's full name, as text
  std::string fragment;   // the instance's HTML, written unchanged
  // When set, writes the fragment instead of `fragment`, straight into the
  // page's file, so that a large page is never held in memory whole.
  std::function<void(std::ostream&)> write_fragment = nullptr;
  // When set, tried first: writes the report as several pages into the
  // sink (file_name and the files of a directory beside it named as
  // file_name without ".html" plus ".days"); false when it has one page
  // only, which is then written as above.
  std::function<bool(PageSink&)> write_pages = nullptr;
  // The index lists the page under the instance's name, beside its full
  // name (under the full name alone when the name is empty), with the line
  // on what it shows and its totals. The totals of instances without a
  // filter are the report's totals: hits, bytes, distinct visitors.
  std::string instance_name{};
  std::string shows{};
  std::vector<ReportTotal> totals{};
  bool filtered = false;
};

// A test seam: the file with this index among those written (pages first,
// then images, then index.html) fails as if the disk were full.
struct ReportWriteHooks {
  int fail_at_file = -1;
};

// Runs once every file of the report is written and before any is moved
// into place; returning false (with *error set) abandons the new report and
// leaves the directory as it was. This lets a caller commit something else
// (the saved state) between the two, so that both change or neither does.
typedef std::function<bool(std::string* error)> BeforeMove;

bool WriteReport(const std::string& dir, const ReportSummary& summary,
                 const std::vector<ReportPage>& pages, std::string* error,
                 const ReportWriteHooks* hooks = nullptr, const BeforeMove& before_move = nullptr);

// WriteReport in steps, for a caller that writes some pages of several
// while it still reads: Begin makes the staging directory, Sink hands out
// where the pages of one main page go from then on, Keep carries files of
// the report there before over unchanged, and Finish writes the rest and
// moves it all into place as WriteReport does. Nothing of the report
// directory changes unless Finish succeeds; a builder that does not finish
// removes what it staged.
class ReportBuilder {
 public:
  explicit ReportBuilder(const std::string& dir, const ReportWriteHooks* hooks = nullptr);
  ~ReportBuilder();
  ReportBuilder(const ReportBuilder&) = delete;
  ReportBuilder& operator=(const ReportBuilder&) = delete;

  bool Begin(std::string* error);
  // The sink of the pages of several whose main page is `file_name`, the
  // same one each time; null (with *error) for a name that cannot be one.
  PageSink* Sink(const std::string& file_name, std::string* error);
  // Hard-links the files of the existing report's directory beside
  // `file_name` named PREFIX.html or PREFIX-*.html, for each of `prefixes`,
  // into the new one: they stay the same files. Nothing when there is no
  // report yet.
  bool Keep(const std::string& file_name, const std::vector<std::string>& prefixes,
            std::string* error);
  // Where the file `rel` of the new report is until it is moved into place
  // (between Begin and the end of Finish).
  std::string StagedPath(const std::string& rel) const;
  // Removes the files written so far into the directory beside
  // `file_name` named PREFIX.html or PREFIX-*.html, to be written again.
  void Drop(const std::string& file_name, const std::string& prefix);
  bool Finish(const ReportSummary& summary, const std::vector<ReportPage>& pages,
              std::string* error, const BeforeMove& before_move = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether a report could be written at `dir`: it is a writable directory,
// or the nearest directory above it that exists is writable. False with
// one line naming the path otherwise. Only a first check, before the work.
bool ReportDirWritable(const std::string& dir, std::string* error);

#endif  // BREAKOUT_APP_REPORT_WRITER_H_
