#include "app/report_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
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
         "table[cellpadding=\"0\"] td { padding: 0; line-height: " + h + ";"
         " white-space: nowrap; vertical-align: top; }\n"
         "table[cellpadding=\"0\"] img { vertical-align: top; border: 0; }\n"
         "table[cellpadding=\"0\"] td[align=\"right\"] { padding-left: 0.75em; }\n"
         "table[cellpadding=\"0\"] td[bgcolor] { line-height: 0; font-size: 0; }\n"
         "table[cellpadding=\"0\"] td[bgcolor] img { display: block; }\n";
}

std::string DocumentStart(const std::string& escaped_title) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" + escaped_title + "</title>\n<style>\n" + StyleSheet() +
         "</style>\n</head>\n<body>\n";
}

// Writes the page around `page`'s fragment into `sink`.
void WritePage(const ReportPage& page, FileSink* sink) {
  const std::string name = Escaped(page.full_name);
  std::ostream& out = sink->stream();
  out << DocumentStart(name) << "<p><a href=\"index.html\">All reports</a></p>\n"
      << "<h1>" << name << "</h1>\n";
  if (page.write_fragment) {
    page.write_fragment(out);
  } else {
    out.write(page.fragment.data(), static_cast<std::streamsize>(page.fragment.size()));
  }
  if (sink->last_byte() != '\n') out << '\n';  // the heading ends with one
  out << "</body>\n</html>\n";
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
  if (name == "visitors") return Grouped(t.value) + (one ? " distinct visitor" : " distinct visitors");
  return Grouped(t.value) + " " + Escaped(t.name);
}

// The totals of the whole report: of each name, the first given by a page
// that counts every record (one without a filter).
std::vector<ReportTotal> ReportTotals(const std::vector<ReportPage>& pages) {
  std::vector<ReportTotal> out;
  for (const char* name : {"hits", "bytes", "visitors"}) {
    for (const ReportPage& p : pages) {
      if (p.filtered) continue;
      auto t = std::find_if(p.totals.begin(), p.totals.end(),
                            [name](const ReportTotal& x) { return std::string_view(x.name) == name; });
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
  row((std::string("First time") + runs).c_str(), s.has_times ? Escaped(TimeText(s.first_time)) : "-");
  row((std::string("Last time") + runs).c_str(), s.has_times ? Escaped(TimeText(s.last_time)) : "-");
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
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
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

}  // namespace

namespace {

// Every page has a plain file name, and no two the same.
bool CheckPageNames(const std::string& dir, const std::vector<ReportPage>& pages, std::string* error) {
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

// Writes the pages, the images and the index into `staging`; *rels: the
// paths written, relative to it, the index last.
bool StageFiles(Staging& staging, const ReportSummary& summary, const std::vector<ReportPage>& pages,
                const ReportWriteHooks* hooks, std::vector<std::string>* rels, std::string* error) {
  std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
  for (const ReportPage& p : pages) files.emplace_back(p.file_name, std::string());
  for (images::ImageFile& img : images::ReportImages())
    files.emplace_back(std::string(kImageDir) + "/" + img.name, std::move(img.bytes));
  files.emplace_back(kIndexName, IndexHtml(summary, pages));  // last: it links the others

  if (!staging.AddDir(kImageDir, error)) return false;
  for (size_t i = 0; i < files.size(); ++i) {
    const bool fail = hooks && hooks->fail_at_file == static_cast<int>(i);
    const bool ok = i < pages.size() ? staging.AddPage(files[i].first, pages[i], fail, error)
                                     : staging.AddFile(files[i].first, files[i].second, fail, error);
    if (!ok) return false;
  }
  for (const auto& f : files) rels->push_back(f.first);
  return true;
}

// Moves the staged files over those of the existing `dir`, each by a
// rename, the image directory whole when `dir` has none yet, the index
// last.
bool MoveStagedFiles(Staging& staging, const std::string& dir, const std::vector<std::string>& rels,
                     bool has_image_dir, std::string* error) {
  if (!has_image_dir) {
    const std::string to = Join(dir, kImageDir);
    if (rename(Join(staging.path(), kImageDir).c_str(), to.c_str()) != 0) {
      *error = to + ": cannot move into place: " + ErrnoText(errno);
      return false;
    }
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

bool WriteReport(const std::string& dir_in, const ReportSummary& summary,
                 const std::vector<ReportPage>& pages, std::string* error,
                 const ReportWriteHooks* hooks, const BeforeMove& before_move) {
  std::string dir = dir_in;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) {
    *error = "the report directory has no name";
    return false;
  }
  bool existing = false;
  if (!CheckPageNames(dir, pages, error) || !DirExists(dir, &existing, error)) return false;

  // A new directory is staged beside it and renamed into place whole. An
  // existing one is staged inside itself, which keeps the renames on its own
  // file system even when it is a mount point or reached through a link.
  std::string parent, base;
  SplitPath(dir, &parent, &base);
  if (!existing && !file_util::MakeDirs(parent, nullptr, error)) return false;
  // Staging directories of runs that were killed before they finished.
  if (existing) RemoveLeftovers(dir, ".breakout-new-");
  RemoveLeftovers(parent, "." + base + ".new-");
  Staging staging(existing ? Join(dir, ".breakout-new-") : Join(parent, "." + base + ".new-"),
                  dir);
  if (!staging.Create(error)) return false;

  std::vector<std::string> rels;
  if (!StageFiles(staging, summary, pages, hooks, &rels, error)) return false;
  bool has_image_dir = false;
  if (existing && !TargetsReplaceable(dir, rels, &has_image_dir, error)) return false;
  if (before_move && !before_move(error)) return false;

  if (existing) return MoveStagedFiles(staging, dir, rels, has_image_dir, error);
  if (rename(staging.path().c_str(), dir.c_str()) != 0) {
    *error = dir + ": cannot move the new report into place: " + ErrnoText(errno);
    return false;
  }
  staging.Released();
  return true;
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
