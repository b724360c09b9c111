/*
 * Takes sample lines from the start of a log, tries log formats on them and words the message for
 * a run where nothing matched. LikelyStockFormat gives a name, or an empty text, in the form
 * NothingMatchedMessage takes as `likely`. The views from SampleLines point into `head`, so that
 * text must outlive them.
 */
#include "app/format_hint.h"

#include <strings.h>

#include <utility>

namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The size test comes first because string_views need not end in a zero byte: it keeps
  // strncasecmp within both.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A format that a lone word matches (one field, such as the user agent
// alone) fits nearly any line: that it fits says nothing.
bool FitsAnyLine(const LogFormat& format) {
  ParsedRecord record;
  return format.Parse("x", false, &record);
}

// The stock formats that fitting means something for, compiled.
std::vector<std::pair<std::string_view, LogFormat>> TellingStockFormats() {
  std::vector<std::pair<std::string_view, LogFormat>> out;
  for (const StockLogFormat& stock : StockLogFormats()) {
    LogFormat format;
    std::string error;
    // A stock format that fails to compile is left out and its error dropped.
    if (LogFormat::Compile(stock.text, &format, &error) && !FitsAnyLine(format))
      out.emplace_back(stock.name, std::move(format));
  }
  return out;
}

int FieldCount(const LogFormat& format) {
  int n = 0;
  for (int field = 1; field <= 12; ++field) n += format.HasField(field) ? 1 : 0;
  return n;
}

}  // namespace

std::vector<std::string_view> SampleLines(std::string_view head, bool whole, size_t max) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < head.size() && out.size() < max) {
    size_t end = head.find('\n', at);
    if (end == std::string_view::npos) {
      // A line cut off by the end of `head` could fail a format that its full text matches.
      if (!whole) break;
      end = head.size();
    }
    std::string_view line = head.substr(at, end - at);
    // The '\r' goes before the empty test, so a line of just "\r\n" is skipped too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    at = end + 1;
  }
  return out;
}

bool MatchesAny(const LogFormat& format, const std::vector<std::string_view>& lines) {
  ParsedRecord record;
  for (std::string_view line : lines)
    if (format.Parse(line, false, &record)) return true;
  return false;
}

std::string LikelyStockFormat(const std::vector<std::string_view>& lines, std::string_view given) {
  // Without this, `all` would stay true for every format and the one with the most fields would
  // win on no evidence.
  if (lines.empty()) return std::string();
  std::string best;
  int best_fields = 0;
  ParsedRecord record;
  for (const auto& [name, format] : TellingStockFormats()) {
    if (SameName(name, given)) continue;
    bool all = true;
    for (std::string_view line : lines) all = all && format.Parse(line, false, &record);
    // A format of few fields matches more lines than it explains: of those
    // that match, the one that reads the most of them.
    const int fields = FieldCount(format);
    // The strict comparison keeps the first listed of equals, and drops a format with no fields,
    // since best_fields starts at 0.
    if (all && fields > best_fields) {
      best = std::string(name);
      best_fields = fields;
    }
  }
  return best;
}

std::string NothingMatchedMessage(const std::string& log, uint64_t lines, const std::string& format,
                                  const std::string& likely) {
  bool stock = false;
  for (const StockLogFormat& s : StockLogFormats()) stock = stock || SameName(s.name, format);
  // A stock name is shown bare, in any letter case; a layout text is quoted to show where it
  // begins and ends.
  const std::string shown = stock ? format : "\"" + format + "\"";
  std::string out = log + ": ";
  out += lines == 1 ? "its only line does not match"
                    : "not one of its " + std::to_string(lines) + " lines matches";
  out += " the log format " + shown;
  if (!likely.empty()) {
    out += "; the lines look like " + likely + " (try --log-format " + likely + ")";
  } else {
    std::string names;
    for (const auto& telling : TellingStockFormats())
      names += (names.empty() ? "" : ", ") + std::string(telling.first);
    out += ", nor any stock format (" + names + "); give its layout with --log-format";
  }
  return out + "; nothing was saved";
}
