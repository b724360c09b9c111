#include "app/report_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "app/file_sink.h"
#include "app/file_util.h"
#include "app/images.h"
#include "app/leftovers.h"
#include "app/version.h"
#include "host/html.h"
#include "host/string.h"

namespace {

using file_util::ErrnoText;
using file_util::SplitPath;

const char kImageDir[] = "images";
const char kIndexName[] = "index.html";

std::string Escaped(std::string_view text) {
  std::string out;
  html::AppendEscaped(&out, text);
  return out;
}

// A file name as a relative URL: bytes other than unreserved ones are
// percent-encoded, so the result is also safe inside an HTML attribute.
std::string FileHref(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string TimeText(const Date& date) {
  String out;
  date.strftime(out, "%d/%b/%Y:%H:%M:%S %z");
  return std::string(out.view());
}

// Shared by every page. The tree tables (the ones written with
// cellpadding=0) get rows exactly as tall as a connector, images at the top
// of their line, and a separator row one pixel high, so that connectors of
// consecutive rows meet.
std::string StyleSheet() {
  const std::string h = std::to_string(images::kConnectorHeight) + "px";
  return "body { font-family: sans-serif; font-size: 14px; margin: 1em 2em;"
         " color: #222; background: #fff; }\n"
         "table.summary th { text-align: left; padding-right: 1em; font-weight: normal; }\n"
         "table.summary td { padding-right: 1em; }\n"
         "ul.reports li { margin-bottom: 0.5em; }\n"
         "ul.reports .full-name, ul.reports .totals { color: #555; }\n"
         "table[cellpadding=\"0\"] td { padding: 0; line-height: " +
         h +
         ";"
         " white-space: nowrap; vertical-align: top; }\n"
         "table[cellpadding=\"0\"] img { vertical-align: top; border: 0; }\n"
         "table[cellpadding=\"0\"] td[align=\"right\"] { padding-left: 0.75em; }\n"
         "table[cellpadding=\"0\"] td[bgcolor] { line-height: 0; font-size: 0; }\n"
         "table[cellpadding=\"0\"] td[bgcolor] img { display: block; }\n";
}

std::string DocumentStart(const std::string& escaped_title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" +
         escaped_title + "</title>\n<style>\n" + StyleSheet() + "</style>\n</head>\n<body>\n";
}

// What stands before a page's body: `up` leads from the page's directory
// back to the report's ("" or "../").
std::string PageStart(std::string_view title, const std::string& up) {
  const std::string name = Escaped(title);
  return DocumentStart(name) + "<p><a href=\"" + up + "index.html\">All reports</a></p>\n" +
         "<h1>" + name + "</h1>\n";
}

const char kPageEnd[] = "</body>\n</html>\n";

// Writes the page around `page`'s fragment into `sink`.
void WritePage(const ReportPage& page, FileSink* sink) {
  std::ostream& out = sink->stream();
  out << PageStart(page.full_name, "");
  if (page.write_fragment) {
    page.write_fragment(out);
  } else {
    out.write(page.fragment.data(), static_cast<std::streamsize>(page.fragment.size()));
  }
  if (sink->last_byte() != '\n') out << '\n';  // the heading ends with one
  out << kPageEnd;
}

// The directory beside a page of several: "NAME.html" -> "NAME.days".
std::string DaysDir(const std::string& file_name) {
  return file_name.substr(0, file_name.size() - 5) + ".days";
}

// 1234567 as "1,234,567".
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A byte count in decimal units, with the exact count beside a rounded one.
std::string BytesText(uint64_t n) {
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  if (n < 1000) return Grouped(n) + (n == 1 ? " byte" : " bytes");
  double v = static_cast<double>(n) / 1000;
  int unit = 0;
  while (v >= 999.995 && unit < 5) {
    v /= 1000;
    ++unit;
  }
  char rounded[32];
  std::snprintf(rounded, sizeof rounded, "%.2f %s", v, kUnits[unit]);
  return std::string(rounded) + " (" + Grouped(n) + " bytes)";
}

// The label of a total the index knows, and its value as text.
const char* TotalLabel(std::string_view name) {
  if (name == "hits") return "Hits";
  if (name == "bytes") return "Bytes";
  if (name == "visitors") return "Distinct visitors";
  return nullptr;
}
std::string TotalText(const ReportTotal& t) {
  const std::string_view name(t.name);
  if (name == "bytes") return BytesText(t.value);
  const bool one = t.value == 1;
  if (name == "hits") return Grouped(t.value) + (one ? " hit" : " hits");
  if (name == "visitors")
    return Grouped(t.value) + (one ? " distinct visitor" : " distinct visitors");
  return Grouped(t.value) + " " + Escaped(t.name);
}

// The totals of the whole report: of each name, the first given by a page
// that counts every record (one without a filter).
std::vector<ReportTotal> ReportTotals(const std::vector<ReportPage>& pages) {
  std::vector<ReportTotal> out;
  for (const char* name : {"hits", "bytes", "visitors"}) {
    for (const ReportPage& p : pages) {
      if (p.filtered) continue;
      auto t = std::find_if(p.totals.begin(), p.totals.end(), [name](const ReportTotal& x) {
        return std::string_view(x.name) == name;
      });
      if (t != p.totals.end()) {
        out.push_back(*t);
        break;
      }
    }
  }
  return out;
}

// One page in the index's list: its link, the line on what it shows and
// its own totals.
std::string ReportEntry(const ReportPage& p) {
  const bool named = !p.instance_name.empty();
  std::string out = "<li><a href=\"" + FileHref(p.file_name) + "\">" +
                    Escaped(named ? p.instance_name : p.full_name) + "</a>";
  if (named) out += " <span class=\"full-name\">" + Escaped(p.full_name) + "</span>";
  if (!p.shows.empty()) out += "<br>" + Escaped(p.shows);
  std::string totals;
  for (const ReportTotal& t : p.totals) totals += (totals.empty() ? "" : ", ") + TotalText(t);
  if (!totals.empty()) out += "<br><span class=\"totals\">" + totals + "</span>";
  return out + "</li>\n";
}

std::string IndexHtml(const ReportSummary& s, const std::vector<ReportPage>& pages) {
  std::string out = DocumentStart("Breakout report");
  out += "<h1>Breakout report</h1>\n<table class=\"summary\">\n";
  auto row = [&out](const char* label, const std::string& escaped_value) {
    out += "<tr><th>";
    out += label;
    out += "</th><td>" + escaped_value + "</td></tr>\n";
  };
  std::string logs;
  for (const std::string& log : s.logs) {
    if (!logs.empty()) logs += "<br>";
    logs += Escaped(log);
  }
  if (s.cumulative) {
    row(s.logs.size() == 1 ? "Log read this run" : "Logs read this run",
        logs.empty() ? "none (saved state only)" : logs);
  } else {
    row(s.logs.size() == 1 ? "Log" : "Logs", logs.empty() ? "none (saved state only)" : logs);
  }
  const char* const runs = s.cumulative ? " (all runs)" : "";
  row((std::string("Lines") + runs).c_str(), std::to_string(s.lines));
  row((std::string("Records") + runs).c_str(), std::to_string(s.records));
  row((std::string("Skipped") + runs).c_str(), std::to_string(s.skipped));
  row((std::string("First time") + runs).c_str(),
      s.has_times ? Escaped(TimeText(s.first_time)) : "-");
  row((std::string("Last time") + runs).c_str(),
      s.has_times ? Escaped(TimeText(s.last_time)) : "-");
  for (const ReportTotal& t : ReportTotals(pages))
    row((std::string(TotalLabel(t.name)) + runs).c_str(),
        std::string_view(t.name) == "bytes" ? BytesText(t.value) : Grouped(t.value));
  out += "</table>\n<h2>Reports</h2>\n";
  if (pages.empty()) {
    out += "<p>No report instances.</p>\n";
  } else {
    out += "<ul class=\"reports\">\n";
    for (const ReportPage& p : pages) out += ReportEntry(p);
    out += "</ul>\n";
  }
  out += "<p>Written by breakout " + Escaped(BreakoutVersion()) + ".</p>\n</body>\n</html>\n";
  return out;
}

bool PlainPageName(const std::string& name) {
  const std::string_view suffix = ".html";
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  if (name[0] == '.' || name == kIndexName) return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

bool WriteFile(const std::string& path, const std::string& bytes, bool fail, int* err) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  // An injected failure writes half of the file first, as a full disk would.
  const size_t limit = fail ? bytes.size() / 2 : bytes.size();
  size_t done = 0;
  while (done < limit) {
    const ssize_t n = write(fd, bytes.data() + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : EIO;
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (fail) {
    *err = ENOSPC;
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

// Writes the pieces into a new file at path; false with errno in *err. An
// injected failure writes the first piece only, as a full disk would.
bool WriteVector(const std::string& path, std::vector<struct iovec>* iov, bool fail, int* err) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *err = errno;
    return false;
  }
  if (fail && iov->size() > 1) iov->resize(1);
  size_t at = 0;  // the first piece not yet written whole
  while (at < iov->size()) {
    const int n_iov = static_cast<int>(std::min<size_t>(iov->size() - at, IOV_MAX));
    const ssize_t n = writev(fd, iov->data() + at, n_iov);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : EIO;
      close(fd);
      return false;
    }
    size_t done = static_cast<size_t>(n);
    while (at < iov->size() && done >= (*iov)[at].iov_len) done -= (*iov)[at++].iov_len;
    if (done > 0) {
      (*iov)[at].iov_base = static_cast<char*>((*iov)[at].iov_base) + done;
      (*iov)[at].iov_len -= done;
    }
  }
  if (fail) {
    *err = ENOSPC;
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

// Removes a directory of pages that was replaced, and its files: unlinked
// on several threads at once, since freeing each file's blocks and cached
// pages, after it is gone from the directory, costs more than the unlink
// itself. Best effort, as RemovePath.
void RemoveOldPages(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    }
    closedir(d);
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    const size_t threads = std::min<size_t>(8, names.size() / 64 + 1);
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&names, fd, t, threads] {
        for (size_t i = t; i < names.size(); i += threads) unlinkat(fd, names[i].c_str(), 0);
      });
    }
    for (std::thread& th : pool) th.join();
    close(fd);
  }
  RemovePath(dir, 1);  // whatever is left (a directory the user put there)
}

// The report's files as they are written into the staging directory, and
// what removes them again if the report is not put in place.
class Staging {
 public:
  Staging(std::string path, std::string shown) : path_(std::move(path)), shown_(std::move(shown)) {}
  ~Staging() { Discard(); }

  const std::string& path() const { return path_; }

  bool Create(std::string* error) {
    const std::string base = path_;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = base + std::to_string(getpid()) + "-" + std::to_string(attempt);
      if (mkdir(path_.c_str(), 0777) == 0) {
        created_ = true;
        return true;
      }
      if (errno != EEXIST) break;
    }
    *error = shown_ + ": cannot create a directory beside it: " + ErrnoText(errno);
    return false;
  }

  bool AddDir(const std::string& rel, std::string* error) {
    if (mkdir(Join(path_, rel).c_str(), 0777) != 0) {
      *error = Join(shown_, rel) + ": cannot create directory: " + ErrnoText(errno);
      return false;
    }
    dirs_.push_back(rel);
    return true;
  }

  bool AddPage(const std::string& rel, const ReportPage& page, bool fail, std::string* error) {
    FileSink sink;
    int err = 0;
    bool ok = sink.Create(Join(path_, rel), &err);
    if (ok || err != EEXIST) files_.push_back(rel);
    if (ok) {
      if (fail) sink.FailAfter(512);  // as a disk that fills up part way
      WritePage(page, &sink);
      ok = sink.Close(&err);
    }
    if (!ok) *error = Join(shown_, rel) + ": cannot write: " + ErrnoText(err);
    return ok;
  }

  bool AddFile(const std::string& rel, const std::string& bytes, bool fail, std::string* error) {
    int err = 0;
    const bool ok = WriteFile(Join(path_, rel), bytes, fail, &err);
    if (ok || err != EEXIST) files_.push_back(rel);  // a partial file is removed too
    if (!ok) *error = Join(shown_, rel) + ": cannot write: " + ErrnoText(err);
    return ok;
  }

  // A file written into the staging directory by someone else.
  void Written(const std::string& rel) { files_.push_back(rel); }
  // A directory that was moved out.
  void DirMoved(const std::string& rel) { dirs_.erase(std::find(dirs_.begin(), dirs_.end(), rel)); }

  // After the files were moved out: only the empty directories are left.
  void Moved() { files_.clear(); }
  // After the whole directory was renamed into place.
  void Released() {
    files_.clear();
    dirs_.clear();
    created_ = false;
  }

 private:
  void Discard() {
    for (const std::string& f : files_) unlink(Join(path_, f).c_str());
    for (auto d = dirs_.rbegin(); d != dirs_.rend(); ++d) rmdir(Join(path_, *d).c_str());
    if (created_) rmdir(path_.c_str());
  }

  std::string path_;
  std::string shown_;  // the report directory as the user named it, for messages
  std::vector<std::string> files_;
  std::vector<std::string> dirs_;
  bool created_ = false;
};

// The pages of a report of several pages, written into the staging
// directory: the main page and the files of its own directory, nothing
// else. Several threads may write pages at once.
class StagingSink : public PageSink {
 public:
  StagingSink(Staging& staging, const std::string& main, bool fail, const std::string& shown)
      : staging_(staging), main_(main), days_(DaysDir(main)), fail_(fail), shown_(shown) {}

  size_t MaxBodyBytes() const override {
    // The page's start with the longest title, escaped, and its end.
    return kMaxFileBytes - PageStart("", "../").size() - 2 * 6 * kMaxTitleBytes - sizeof kPageEnd;
  }

  bool WriteParts(std::string_view path, std::string_view title, const std::string_view* parts,
                  size_t count) override {
    const std::string rel(path);
    if (!Allowed(rel)) return Fail(Join(shown_, rel) + ": not a page of " + main_);
    const std::string up = rel == main_ ? "" : "../";
    if (title.size() > kMaxTitleBytes) title = title.substr(0, kMaxTitleBytes);
    const std::string start = PageStart(title, up);
    std::vector<struct iovec> iov;
    iov.reserve(count + 2);
    auto add = [&iov](std::string_view text) {
      if (!text.empty()) iov.push_back(iovec{const_cast<char*>(text.data()), text.size()});
    };
    add(start);
    size_t bytes = start.size();
    char last = '\n';
    for (size_t i = 0; i < count; ++i) {
      add(parts[i]);
      bytes += parts[i].size();
      if (!parts[i].empty()) last = parts[i].back();
    }
    const std::string end = (last != '\n' ? "\n" : "") + std::string(kPageEnd);
    add(end);
    bytes += end.size();
    if (bytes > kMaxFileBytes)
      return Fail(Join(shown_, rel) + ": page of " + std::to_string(bytes) + " bytes, more than " +
                  std::to_string(kMaxFileBytes));
    bool fail;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!error_.empty()) return false;
      fail = fail_;
      fail_ = false;
    }
    int err = 0;
    const bool ok = WriteVector(Join(staging_.path(), rel), &iov, fail, &err);
    std::lock_guard<std::mutex> lock(mu_);
    if (ok || err != EEXIST) staging_.Written(rel);  // a partial file is removed too
    if (!ok && error_.empty()) error_ = Join(shown_, rel) + ": cannot write: " + ErrnoText(err);
    return ok;
  }

  // The old page is linked into the staging directory: the new report
  // holds the same file.
  bool KeepPage(std::string_view path) override {
    const std::string rel(path);
    if (!Allowed(rel)) return Fail(Join(shown_, rel) + ": not a page of " + main_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!error_.empty()) return false;
    }
    const std::string old = Join(shown_, rel);
    struct stat st;
    if (lstat(old.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
      return false;
    if (link(old.c_str(), Join(staging_.path(), rel).c_str()) != 0) return false;
    std::lock_guard<std::mutex> lock(mu_);
    staging_.Written(rel);
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // The main page, or a plain page name in the directory beside it.
  bool Allowed(const std::string& rel) const {
    if (rel == main_) return true;
    const std::string file = rel.substr(std::min(rel.size(), days_.size() + 1));
    return rel.compare(0, days_.size() + 1, days_ + "/") == 0 && PlainPageName(file);
  }

  bool Fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mu_);
    if (error_.empty()) error_ = why;
    return false;
  }

  Staging& staging_;
  const std::string main_, days_;
  std::mutex mu_;
  bool fail_;
  const std::string shown_;
  std::string error_;
};

// For an existing report directory: every file to be replaced must be a
// file, not a directory, and images/ must be a directory if it exists; so
// that no rename stops half way through.
bool TargetsReplaceable(const std::string& dir, const std::vector<std::string>& files,
                        bool* has_image_dir, std::string* error) {
  struct stat st;
  *has_image_dir = false;
  const std::string image_dir = Join(dir, kImageDir);
  if (stat(image_dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *error = image_dir + ": in the way: not a directory";
      return false;
    }
    *has_image_dir = true;
  } else if (errno != ENOENT) {
    *error = image_dir + ": " + ErrnoText(errno);
    return false;
  }
  for (const std::string& rel : files) {
    if (!*has_image_dir && rel.rfind(std::string(kImageDir) + "/", 0) == 0) continue;
    const std::string target = Join(dir, rel);
    if (lstat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        *error = target + ": in the way: a directory";
        return false;
      }
    } else if (errno != ENOENT) {
      *error = target + ": " + ErrnoText(errno);
      return false;
    }
  }
  return true;
}

// Every page has a plain file name, and no two the same.
bool CheckPageNames(const std::string& dir, const std::vector<ReportPage>& pages,
                    std::string* error) {
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!PlainPageName(pages[i].file_name)) {
      *error = dir + ": not a plain page file name: " + pages[i].file_name;
      return false;
    }
    for (size_t j = 0; j < i; ++j)
      if (pages[j].file_name == pages[i].file_name) {
        *error = Join(dir, pages[i].file_name) + ": two pages of that name";
        return false;
      }
  }
  return true;
}

// Whether `dir` exists (as a directory: anything else is an error).
bool DirExists(const std::string& dir, bool* existing, std::string* error) {
  struct stat st;
  *existing = false;
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *error = dir + ": not a directory";
      return false;
    }
    *existing = true;
  } else if (errno != ENOENT) {
    *error = dir + ": " + ErrnoText(errno);
    return false;
  }
  return true;
}

// Which of the directories of pages `dir` has already (*exist, one entry
// each); false when one of their names is taken by something else.
bool DaysDirsExist(const std::string& dir, const std::vector<std::string>& days_dirs,
                   std::vector<char>* exist, std::string* error) {
  exist->assign(days_dirs.size(), 0);
  for (size_t i = 0; i < days_dirs.size(); ++i) {
    const std::string target = Join(dir, days_dirs[i]);
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        *error = target + ": in the way: not a directory";
        return false;
      }
      (*exist)[i] = 1;
    } else if (errno != ENOENT) {
      *error = target + ": " + ErrnoText(errno);
      return false;
    }
  }
  return true;
}

// Moves the staged files over those of the existing `dir`, each by a
// rename, the image directory whole when `dir` has none yet, a directory
// of pages swapped with the old one whole, the index last.
bool MoveStagedFiles(Staging& staging, const std::string& dir, const std::vector<std::string>& rels,
                     const std::vector<std::string>& days_dirs, const std::vector<char>& days_exist,
                     bool has_image_dir, std::string* error) {
  if (!has_image_dir) {
    const std::string to = Join(dir, kImageDir);
    if (rename(Join(staging.path(), kImageDir).c_str(), to.c_str()) != 0) {
      *error = to + ": cannot move into place: " + ErrnoText(errno);
      return false;
    }
  }
  // The old directory of pages is then removed from the staging directory.
  for (size_t i = 0; i < days_dirs.size(); ++i) {
    const std::string from = Join(staging.path(), days_dirs[i]);
    const std::string to = Join(dir, days_dirs[i]);
    int moved = days_exist[i]
                    ? renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE)
                    : rename(from.c_str(), to.c_str());
    std::string old = from;  // where the old directory went
    if (moved != 0 && days_exist[i] && (errno == EINVAL || errno == ENOSYS)) {
      // A file system that cannot swap: the old one is moved aside first.
      old = from + ".old";
      moved = rename(to.c_str(), old.c_str());
      if (moved == 0) moved = rename(from.c_str(), to.c_str());
    }
    if (moved != 0) {
      *error = to + ": cannot move into place: " + ErrnoText(errno);
      return false;
    }
    if (days_exist[i]) RemoveOldPages(old);
    staging.DirMoved(days_dirs[i]);
  }
  for (const std::string& rel : rels) {
    if (!has_image_dir && rel.rfind(std::string(kImageDir) + "/", 0) == 0) continue;
    const std::string to = Join(dir, rel);
    if (rename(Join(staging.path(), rel).c_str(), to.c_str()) != 0) {
      *error = to + ": cannot move into place: " + ErrnoText(errno);
      return false;
    }
  }
  staging.Moved();
  return true;
}

}  // namespace

struct ReportBuilder::Impl {
  std::string dir;
  const ReportWriteHooks* hooks = nullptr;
  bool existing = false;
  std::unique_ptr<Staging> staging;
  std::map<std::string, std::unique_ptr<StagingSink>> sinks;  // by main page

  StagingSink* SinkFor(const std::string& file_name, bool fail, std::string* error);
  // Writes the pages (a report of several into a directory of its own),
  // the images and the index into the staging directory. *rels: the paths
  // of the files written, relative to it, the index last; *days_dirs: the
  // directories of the reports that wrote several pages.
  bool StageFiles(const ReportSummary& summary, const std::vector<ReportPage>& pages,
                  std::vector<std::string>* rels, std::vector<std::string>* days_dirs,
                  std::string* error);
  bool Finish(const ReportSummary& summary, const std::vector<ReportPage>& pages,
              std::string* error, const BeforeMove& before_move);
};

ReportBuilder::ReportBuilder(const std::string& dir, const ReportWriteHooks* hooks)
    : impl_(new Impl) {
  impl_->dir = dir;
  while (impl_->dir.size() > 1 && impl_->dir.back() == '/') impl_->dir.pop_back();
  impl_->hooks = hooks;
}

ReportBuilder::~ReportBuilder() {
  impl_->sinks.clear();
  impl_->staging.reset();
}

bool ReportBuilder::Begin(std::string* error) {
  const std::string& dir = impl_->dir;
  if (dir.empty()) {
    *error = "the report directory has no name";
    return false;
  }
  bool existing = false;
  if (!DirExists(dir, &existing, error)) return false;
  impl_->existing = existing;

  // A new directory is staged beside it and renamed into place whole. An
  // existing one is staged inside itself, which keeps the renames on its own
  // file system even when it is a mount point or reached through a link.
  std::string parent, base;
  SplitPath(dir, &parent, &base);
  if (!existing && !file_util::MakeDirs(parent, nullptr, error)) return false;
  // Staging directories of runs that were killed before they finished.
  if (existing) RemoveLeftovers(dir, ".breakout-new-");
  RemoveLeftovers(parent, "." + base + ".new-");
  impl_->staging = std::make_unique<Staging>(
      existing ? Join(dir, ".breakout-new-") : Join(parent, "." + base + ".new-"), dir);
  if (!impl_->staging->Create(error)) return false;
  return impl_->staging->AddDir(kImageDir, error);
}

PageSink* ReportBuilder::Sink(const std::string& file_name, std::string* error) {
  return impl_->SinkFor(file_name, false, error);
}

StagingSink* ReportBuilder::Impl::SinkFor(const std::string& file_name, bool fail,
                                          std::string* error) {
  std::unique_ptr<StagingSink>& sink = sinks[file_name];
  if (!sink) {
    if (!PlainPageName(file_name)) {
      *error = dir + ": not a plain page file name: " + file_name;
      sinks.erase(file_name);
      return nullptr;
    }
    if (!staging->AddDir(DaysDir(file_name), error)) {
      sinks.erase(file_name);
      return nullptr;
    }
    sink = std::make_unique<StagingSink>(*staging, file_name, fail, dir);
  }
  return sink.get();
}

namespace {

// The names in `dir` that are PREFIX.html or PREFIX-*.html for one of
// `prefixes`.
std::vector<std::string> DayFiles(const std::string& dir,
                                  const std::vector<std::string>& prefixes) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    for (const std::string& prefix : prefixes) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string rest = name.substr(prefix.size());
      if (rest == ".html" || (rest.size() > 6 && rest[0] == '-' && PlainPageName(name)))
        names.push_back(name);
      break;
    }
  }
  closedir(d);
  return names;
}

}  // namespace

std::string ReportBuilder::StagedPath(const std::string& rel) const {
  return impl_->staging ? Join(impl_->staging->path(), rel) : std::string();
}

void ReportBuilder::Drop(const std::string& file_name, const std::string& prefix) {
  if (!impl_->staging) return;
  const std::string staged = Join(impl_->staging->path(), DaysDir(file_name));
  for (const std::string& name : DayFiles(staged, {prefix})) unlink(Join(staged, name).c_str());
}

bool ReportBuilder::Keep(const std::string& file_name, const std::vector<std::string>& prefixes,
                         std::string* error) {
  if (prefixes.empty() || !impl_->existing) return true;
  if (impl_->SinkFor(file_name, false, error) == nullptr) return false;
  const std::string days = DaysDir(file_name);
  const std::string old_dir = Join(impl_->dir, days);
  for (const std::string& name : DayFiles(old_dir, prefixes)) {
    const std::string rel = days + "/" + name;
    if (link(Join(old_dir, name).c_str(), Join(impl_->staging->path(), rel).c_str()) != 0) {
      *error = Join(impl_->dir, rel) + ": cannot keep: " + ErrnoText(errno);
      return false;
    }
    impl_->staging->Written(rel);
  }
  return true;
}

bool ReportBuilder::Finish(const ReportSummary& summary, const std::vector<ReportPage>& pages,
                           std::string* error, const BeforeMove& before_move) {
  const bool ok = impl_->Finish(summary, pages, error, before_move);
  // What is left of the staging directory goes now, not when the builder
  // does (a program may end without destroying it).
  impl_->sinks.clear();
  impl_->staging.reset();
  return ok;
}

bool ReportBuilder::Impl::StageFiles(const ReportSummary& summary,
                                     const std::vector<ReportPage>& pages,
                                     std::vector<std::string>* rels,
                                     std::vector<std::string>* days_dirs, std::string* error) {
  std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
  for (const ReportPage& p : pages) files.emplace_back(p.file_name, std::string());
  for (images::ImageFile& img : images::ReportImages())
    files.emplace_back(std::string(kImageDir) + "/" + img.name, std::move(img.bytes));
  files.emplace_back(kIndexName, IndexHtml(summary, pages));  // last: it links the others

  for (size_t i = 0; i < files.size(); ++i) {
    const bool fail = hooks && hooks->fail_at_file == static_cast<int>(i);
    if (i < pages.size() && pages[i].write_pages) {
      const std::string days = DaysDir(pages[i].file_name);
      StagingSink* sink = SinkFor(pages[i].file_name, fail, error);
      if (sink == nullptr) return false;
      const bool several = pages[i].write_pages(*sink);
      if (!sink->error().empty()) {
        *error = sink->error();
        return false;
      }
      if (several) {
        struct stat page_st;
        if (stat(Join(staging->path(), pages[i].file_name).c_str(), &page_st) != 0) {
          *error = Join(dir, pages[i].file_name) + ": the report wrote no main page";
          return false;
        }
        days_dirs->push_back(days);
        continue;
      }
      rmdir(Join(staging->path(), days).c_str());
      staging->DirMoved(days);
    }
    const bool ok = i < pages.size()
                        ? staging->AddPage(files[i].first, pages[i], fail, error)
                        : staging->AddFile(files[i].first, files[i].second, fail, error);
    if (!ok) return false;
  }
  for (const auto& f : files) rels->push_back(f.first);
  return true;
}

bool ReportBuilder::Impl::Finish(const ReportSummary& summary, const std::vector<ReportPage>& pages,
                                 std::string* error, const BeforeMove& before_move) {
  if (!CheckPageNames(dir, pages, error)) return false;
  std::vector<std::string> rels, days_dirs;
  if (!StageFiles(summary, pages, &rels, &days_dirs, error)) return false;
  bool has_image_dir = false;
  if (existing && !TargetsReplaceable(dir, rels, &has_image_dir, error)) return false;
  std::vector<char> days_exist;
  if (existing && !DaysDirsExist(dir, days_dirs, &days_exist, error)) return false;
  if (before_move && !before_move(error)) return false;

  if (existing)
    return MoveStagedFiles(*staging, dir, rels, days_dirs, days_exist, has_image_dir, error);
  if (rename(staging->path().c_str(), dir.c_str()) != 0) {
    *error = dir + ": cannot move the new report into place: " + ErrnoText(errno);
    return false;
  }
  staging->Released();
  return true;
}

bool WriteReport(const std::string& dir, const ReportSummary& summary,
                 const std::vector<ReportPage>& pages, std::string* error,
                 const ReportWriteHooks* hooks, const BeforeMove& before_move) {
  ReportBuilder builder(dir, hooks);
  return builder.Begin(error) && builder.Finish(summary, pages, error, before_move);
}

bool ReportDirWritable(const std::string& dir_in, std::string* error) {
  std::string dir = dir_in.empty() ? std::string(".") : dir_in;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // The directory itself, or else the nearest one above it that exists,
  // which is where it would be created.
  std::string at = dir;
  struct stat st;
  while (stat(at.c_str(), &st) != 0) {
    const std::string what = at == dir ? dir + ": " : dir + ": cannot create it: ";
    if (errno != ENOENT) {
      *error = what + ErrnoText(errno);
      return false;
    }
    if (at == "." || at == "/") return true;
    std::string parent, base;
    SplitPath(at, &parent, &base);
    at = parent.empty() ? "." : parent;
  }
  const std::string what = at == dir ? dir + ": " : dir + ": cannot create it: ";
  if (!S_ISDIR(st.st_mode)) {
    *error = at == dir ? dir + ": not a directory" : what + at + " is not a directory";
    return false;
  }
  if (access(at.c_str(), W_OK | X_OK) != 0) {
    *error = (at == dir ? dir + ": cannot write there: " : what) + ErrnoText(errno);
    return false;
  }
  return true;
}
