// LogFormat: an access-log line layout, compiled once from "combined",
// "common" or a server LogFormat string, that splits lines into the twelve
// record fields (see host/access_format.h for their numbers).
//
// A line matches when every literal of the format stands where the format
// puts it. An unquoted field is a non-empty run up to the next blank (or up
// to the text that directly follows it in the format, such as the ':' of
// "%v:%p"); a quoted field runs to the next unescaped '"' and its escapes
// (\" \\ \b \n \r \t \v \xHH) are decoded. After the last field the line
// ends, or a blank starts text that is ignored. %t is "[dd/Mon/yyyy:HH:MM:SS
// +hhmm]" and must be a real date and time; the bytes field is "-" or digits.
// In a format string \" \\ and \t stand for '"', '\' and a tab, so a format
// copied from a server's configuration file works as written there.
//
// Parse allocates nothing once the record's scratch has grown to the longest
// line seen. A compiled LogFormat is immutable and may be shared by threads.
#ifndef BREAKOUT_APP_LOG_FORMAT_H_
#define BREAKOUT_APP_LOG_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One parsed line. The views point into the parsed line or into scratch, so
// they are valid while both are unchanged. field[0] is unused.
struct ParsedRecord {
  std::string_view field[13];  // 1..12: the record fields; absent ones empty
  int64_t bytes = 0;           // field 7 as a number, saturating at INT64_MAX
  int64_t seconds = 0;         // %t as seconds since 1970 UTC (0 without %t)
  int offset_minutes = 0;      // the UTC offset %t was written with
  std::string scratch;         // decoded texts; reused from line to line
  // The day of the last time read, as its text ("dd/Mon/yyyy" and the UTC
  // offset) lies in memory, and its first second: the lines of one day
  // come one after another, and need not work out the day again.
  struct Day {
    uint64_t text[3] = {};
    int64_t first_second = 0;
    int offset_minutes = 0;
    bool known = false;
  } day;
};

class LogFormat {
 public:
  // The empty format matches no line; Compile one.
  LogFormat() = default;

  // Compiles "combined", "common" or a LogFormat string. False, with what is
  // wrong in *error (an unknown or unfinished directive, two fields with
  // nothing between them, no field at all), leaving *out unchanged.
  static bool Compile(std::string_view text, LogFormat* out, std::string* error);

  // Splits `line` into *rec. False when the line is malformed: it does not
  // match, is empty, has a time that is not a real one, or a bytes field
  // that is neither "-" nor digits. The URL (field 5) loses everything from
  // its first '?' unless keep_query.
  bool Parse(std::string_view line, bool keep_query, ParsedRecord* rec) const;

  // Whether lines of this format give field n (1..12) / a time.
  bool HasField(int n) const { return n >= 1 && n <= 12 && (fields_ >> n & 1u) != 0; }
  bool HasTime() const { return has_time_; }

 private:
  enum Kind : uint8_t { kLiteral, kToken, kQuoted, kTime, kRequest, kQuotedRequest };
  // A field (or, at the start of a format, a literal) and the literal text
  // that must follow it.
  struct Step {
    Kind kind;
    uint8_t slot;       // where a field's text goes (0: nowhere)
    char stop;          // an unquoted field also ends at this byte
    bool may_be_empty;  // an unquoted field that may be empty (%q)
    uint32_t literal_pos, literal_len;
    // A literal of at most eight bytes: those bytes as they lie in memory,
    // and the mask that picks them out of an eight-byte load.
    uint64_t literal_word, literal_mask;
  };
  // Whether the step's literal stands at *p (which then moves past it).
  bool MatchLiteral(const Step& s, const char** p, const char* end) const;

  std::vector<Step> steps_;
  std::string literals_;
  uint32_t fields_ = 0;
  bool has_time_ = false;
  bool has_bytes_ = false;
  bool has_referrer_ = false;
  bool has_request_ = false;  // %r
  bool has_path_ = false;     // %U
  bool has_query_ = false;    // %q
};

#endif  // BREAKOUT_APP_LOG_FORMAT_H_
