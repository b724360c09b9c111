/*
 * Turns config text and --set arguments into plain data, with an error message for the first thing
 * wrong. ParseConfig cuts the text into lines and feeds them in order to a Parser, which fills a
 * local Config: settings go to the global list until a header appends a section, and after that to
 * the last section. A final pass finds report sections left without a plug-in, and only then does
 * the result replace the caller's Config. LoadConfig reads the file under a size limit and sorts
 * failures into input/output and usage errors. ParseSetOption works on its own.
 */
#include "app/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "app/file_util.h"
#include "app/record_filter.h"
#include "app/text_util.h"

namespace {

using text::EqualsNoCase;
using text::IsBlank;
using text::Trim;

// A config file is a few lines written by hand; anything this large is not one.
constexpr off_t kMaxConfigBytes = 16 << 20;

// Instance and plug-in names end up in file names, --set and --print
// arguments: no blanks, control bytes, brackets or '='.
bool IsValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Where plain char is signed, bytes from 0x80 up are negative and would pass for control
    // bytes; the cast lets UTF-8 names through.
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7f || c == '[' || c == ']' || c == '=') return false;
  }
  return true;
}

// Keeps a reference to the file name and pointers to the Config and error text, so all three must
// outlive it. Line() takes the lines in file order, then Finish() runs once; after a false,
// parsing stops.
class Parser {
 public:
  Parser(const std::string& file_name, Config* config, std::string* error)
      : file_(file_name), config_(config), error_(error) {}

  bool Line(std::string_view line, int number) {
    number_ = number;
    line = Trim(line);
    if (line.empty() || line.front() == '#') return true;
    if (line.front() == '[') return Header(line);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return Fail("expected KEY = VALUE, a [section] or a # comment");
    }
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (key.empty()) return Fail("empty key before '='");
    // Looked up again for each line, because the push_back in Header may move the sections in
    // memory.
    InstanceSection* section = config_->sections.empty() ? nullptr : &config_->sections.back();
    if (EqualsNoCase(key, "plugin")) return Plugin(section, value);
    // Checked before the section test, so a bad filter ahead of any section also fails at its own
    // line; a good one there is stored as an ordinary global setting.
    if (EqualsNoCase(key, "filter") && !CheckFilter(value)) return false;
    if (section == nullptr) {
      config_->global.emplace_back(key, value);
      config_->global_lines.push_back(number);
    } else if (EqualsNoCase(key, "filter")) {
      // A later filter line in the same section replaces the earlier one.
      section->filter = std::string(value);
      section->has_filter = true;
    } else {
      section->settings.emplace_back(key, value);
      section->setting_lines.push_back(number);
    }
    return true;
  }

  // Checks what only the whole file shows.
  bool Finish() {
    for (const InstanceSection& s : config_->sections) {
      if (!s.is_default && s.plugin.empty()) {
        number_ = s.line;
        return Fail("[report " + s.name + "] has no 'plugin = NAME' line");
      }
    }
    return true;
  }

 private:
  bool Header(std::string_view line) {
    // A lone "[" fails here too, its last character being '['. What passes has at least two
    // characters, so size() - 2 below cannot wrap.
    if (line.back() != ']') return Fail("a section header is [NAME] or [report NAME]");
    std::string_view inside = Trim(line.substr(1, line.size() - 2));
    InstanceSection section;
    section.line = number_;
    size_t blank = 0;
    while (blank < inside.size() && !IsBlank(inside[blank])) ++blank;
    // The whole first word must match: "[reporter]" names a plug-in, while "[report]" is a report
    // section lacking its name.
    if (EqualsNoCase(inside.substr(0, blank), "report")) {
      std::string_view name = Trim(inside.substr(blank));
      if (name.empty()) return Fail("[report NAME] needs a name");
      if (!IsValidName(name)) {
        return Fail("bad instance name '" + std::string(name) +
                    "' (no blanks, control characters, brackets or '=')");
      }
      section.name = std::string(name);
      section.is_default = false;
    } else {
      if (inside.empty()) return Fail("empty section name: [NAME] or [report NAME]");
      if (!IsValidName(inside)) {
        return Fail("bad plug-in name '" + std::string(inside) +
                    "' (a section header is [NAME] or [report NAME])");
      }
      section.name = std::string(inside);
      section.plugin = section.name;
    }
    // The prefix keeps the two kinds apart, so [P] and [report P] may stand in one file. Names
    // compare with letter case.
    std::string key = (section.is_default ? "d:" : "r:") + section.name;
    auto [it, fresh] = seen_.emplace(key, number_);
    if (!fresh) {
      return Fail("[" + std::string(inside) + "] given twice (first at line " +
                  std::to_string(it->second) + ")");
    }
    config_->sections.push_back(std::move(section));
    return true;
  }

  bool Plugin(InstanceSection* section, std::string_view value) {
    if (section == nullptr || section->is_default) {
      return Fail("'plugin' belongs in a [report NAME] section");
    }
    if (!section->plugin.empty())
      return Fail("a second 'plugin' line in [report " + section->name + "]");
    if (value.empty()) return Fail("empty plug-in name after 'plugin ='");
    if (!IsValidName(value)) return Fail("bad plug-in name '" + std::string(value) + "'");
    section->plugin = std::string(value);
    return true;
  }

  // An empty filter text means no filter; anything else must compile.
  bool CheckFilter(std::string_view value) {
    if (value.empty()) return true;
    std::string why;
    // Compiled only to learn whether it is valid; the section keeps the text, so the reference is
    // given back at once.
    RecordFilter* filter = RecordFilter::Compile(value, &why);
    if (filter == nullptr) return Fail(why);
    filter->DeleteRef();
    return true;
  }

  bool Fail(const std::string& what) {
    *error_ = file_ + ":" + std::to_string(number_) + ": " + what;
    return false;
  }

  const std::string& file_;
  Config* config_;
  std::string* error_;
  int number_ = 0;
  std::map<std::string, int> seen_;  // "d:NAME" / "r:NAME" -> header line
};

}  // namespace

bool ParseConfig(std::string_view text, const std::string& file_name, Config* out,
                 std::string* error) {
  // Left in place, the mark would become part of the first key or hide a leading '#' or '['.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark
  Config config;
  Parser parser(file_name, &config, error);
  int number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts: for "k=v" end is 3 and start becomes 4, which
    // ends the loop. A final newline adds no empty line.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (!parser.Line(line, ++number)) return false;
  }
  if (!parser.Finish()) return false;
  *out = std::move(config);
  return true;
}

Status LoadConfig(const std::string& path, Config* out) {
  const file_util::ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return Status::Io(path + ": cannot open config file: " + file_util::ErrnoText(errno));
  }
  const std::string too_large = path + ": too large for a config file (over 16 MiB)";
  struct stat st;
  // Opening a directory read-only succeeds, so it is turned away here.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Status::Io(path + ": not a regular file");
  if (st.st_size > kMaxConfigBytes) return Status::Usage(too_large);
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return Status::Io(path + ": cannot read config file: " + file_util::ErrnoText(errno));
    if (n == 0) break;
    // Checked again while reading, since a file can grow after fstat or, as under /proc, report
    // size 0. Exactly 16 MiB is still accepted.
    if (text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxConfigBytes)) {
      return Status::Usage(too_large);
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  std::string error;
  // The message already starts with the path and line, as path is passed as the file name.
  if (!ParseConfig(text, path, out, &error)) return Status::Usage(error);
  return Status::Ok();
}

bool ParseSetOption(std::string_view arg, SetOption* out, std::string* error) {
  std::string where = "--set " + std::string(arg) + ": ";
  size_t eq = arg.find('=');
  if (eq == std::string_view::npos) {
    *error = where + "expected [INSTANCE.]KEY=VALUE";
    return false;
  }
  std::string_view left = arg.substr(0, eq);
  // Searched only left of the first '=', so dots in the value do not count: "a.b.Key=v" gives
  // instance "a.b" and key "Key".
  size_t dot = left.rfind('.');
  std::string_view instance =
      dot == std::string_view::npos ? std::string_view() : left.substr(0, dot);
  std::string_view key = Trim(dot == std::string_view::npos ? left : left.substr(dot + 1));
  instance = Trim(instance);
  if (key.empty()) {
    *error = where + "empty key (expected [INSTANCE.]KEY=VALUE)";
    return false;
  }
  if (EqualsNoCase(key, "plugin")) {
    *error = where + "an instance's plug-in is chosen by --plugins or a [report NAME] section";
    return false;
  }
  out->instance = std::string(instance);
  out->key = std::string(key);
  out->value = std::string(Trim(arg.substr(eq + 1)));
  return true;
}
