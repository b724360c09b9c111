// FormatHint: what to tell the user when not one line of a log matches the
// log format of the run: which stock format its first lines match instead,
// if any. The stock formats are those of StockLogFormats.
#ifndef BREAKOUT_APP_FORMAT_HINT_H_
#define BREAKOUT_APP_FORMAT_HINT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/log_format.h"

// The first `max` non-empty lines of `head` (the first bytes of a log),
// without their line ends. A last line without '\n' counts only when
// `whole` (head is all of the log).
std::vector<std::string_view> SampleLines(std::string_view head, bool whole, size_t max = 5);

// Whether `format` matches at least one of `lines`.
bool MatchesAny(const LogFormat& format, const std::vector<std::string_view>& lines);

// The stock format that matches every one of `lines` and gives the most
// record fields (of several, the first listed); never the one named
// `given` (the text of --log-format), nor one that a lone word matches
// (the user agent alone fits any line). Empty when none does or `lines` is
// empty.
std::string LikelyStockFormat(const std::vector<std::string_view>& lines, std::string_view given);

// The one line that stops a run when none of the `lines` lines read of
// `log` matched `format`: it names both, and `likely` (a stock format's
// name, or empty) as the format to try.
std::string NothingMatchedMessage(const std::string& log, uint64_t lines, const std::string& format,
                                  const std::string& likely);

#endif  // BREAKOUT_APP_FORMAT_HINT_H_
