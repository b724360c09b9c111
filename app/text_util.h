// Small text helpers shared by the parsers of the command line, the config
// file and the filters. ASCII only: letter case folds A-Z, blanks are space
// and tab.
#ifndef BREAKOUT_APP_TEXT_UTIL_H_
#define BREAKOUT_APP_TEXT_UTIL_H_

#include <cstddef>
#include <string_view>
#include <vector>

namespace text {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `s` without blanks at either end.
inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The pieces of `list` between its commas, each trimmed; empty pieces
// stay in, so that a caller can tell "a,,b" from "a,b".
inline std::vector<std::string_view> SplitCommas(std::string_view list) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    pieces.push_back(Trim(list.substr(start, comma - start)));
    start = comma + 1;
  }
  return pieces;
}

}  // namespace text

#endif  // BREAKOUT_APP_TEXT_UTIL_H_
