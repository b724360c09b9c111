// LogFormat: an access-log line layout, compiled once from a stock name
// ("combined", "common", "vhost_combined", "referer", "agent", in any
// letter case), a server LogFormat string of %-directives or a server
// log_format string of $variables, that splits lines into the twelve record
// fields (see host/access_format.h for their numbers).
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
// Beyond that: "%{FORMAT}t" reads a time as app/time_format.h says, and the
// times of a line add up to its one instant. An unquoted user or identity
// may hold blanks when the format puts a blank and more text after it (the
// user runs to the first " [" before %t), but holds no word "-" (that is an
// empty field of its own: the line does not match). An X-Forwarded-For
// field may be a list ("a, b"); its first address is the visitor when the
// format has no remote host, or, with trust_forwarded, whenever a line has
// one. An unquoted user agent or referrer that ends the format runs to the
// line's end.
//
// Parse allocates nothing once the record's scratch has grown to the longest
// line seen. A compiled LogFormat is immutable and may be shared by threads.
#ifndef BREAKOUT_APP_LOG_FORMAT_H_
#define BREAKOUT_APP_LOG_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/record_fields.h"
#include "app/time_format.h"

// One parsed line. The views point into the parsed line or into scratch, so
// they are valid while both are unchanged. field[0] is unused.
struct ParsedRecord {
  std::string_view field[record_fields::kSlots];  // 1..12: the record fields; absent ones empty
  int64_t bytes = 0;                              // field 7 as a number, saturating at INT64_MAX
  int64_t seconds = 0;                            // %t as seconds since 1970 UTC (0 without %t)
  int offset_minutes = 0;                         // the UTC offset %t was written with
  std::string scratch;                            // decoded texts; reused from line to line
  // The day of the last time read, as its text ("dd/Mon/yyyy" and the UTC
  // offset) lies in memory, and its first second: the lines of one day
  // come one after another, and need not work out the day again.
  struct Day {
    uint64_t text[3] = {};
    int64_t first_second = 0;
    int offset_minutes = 0;
    bool known = false;
  } day;
  TimeParts parts;  // what the %{...}t of this line said so far
};

// A stock format: the name --log-format takes (in any letter case) and the
// LogFormat string it stands for.
struct StockLogFormat {
  std::string_view name;
  std::string_view text;
};

// The stock formats, in the order they are shown to users: combined,
// common, vhost_combined, referer, agent.
const std::vector<StockLogFormat>& StockLogFormats();

class LogFormat {
 public:
  // The empty format matches no line; Compile one.
  LogFormat() = default;

  // Compiles a stock name, a LogFormat string or a log_format string (one
  // with a $variable and no '%'). False, with what is wrong in *error (an
  // unknown name, an unknown or unfinished directive, a time that cannot be
  // read back or gives no date, two fields with nothing between them, no
  // field at all), leaving *out unchanged. A $variable the record has no
  // field for is read and ignored. With trust_forwarded, the visitor is the
  // first address of the X-Forwarded-For field of each line that has one.
  static bool Compile(std::string_view text, LogFormat* out, std::string* error) {
    return Compile(text, false, out, error);
  }
  static bool Compile(std::string_view text, bool trust_forwarded, LogFormat* out,
                      std::string* error);

  // Splits `line` into *rec. False when the line is malformed: it does not
  // match, is empty, has a time that is not a real one, or a bytes field
  // that is neither "-" nor digits. The URL (field 5) loses everything from
  // its first '?' unless keep_query.
  bool Parse(std::string_view line, bool keep_query, ParsedRecord* rec) const;

  // Whether lines of this format give field n (1..12) / a time.
  bool HasField(int n) const {
    return n >= 1 && n < record_fields::kSlots && (fields_ >> n & 1u) != 0;
  }
  bool HasTime() const { return has_time_ || has_strf_time_; }
  // Whether lines of this format give an X-Forwarded-For field.
  bool HasForwarded() const { return has_forwarded_; }

 private:
  enum Kind : uint8_t {
    kLiteral,
    kToken,
    kQuoted,
    kTime,
    kRequest,
    kQuotedRequest,
    kSpacedToken,  // a token that may hold blanks, up to the first `until`
    kList,         // a token that may hold blanks after commas ("a, b")
    kRest,         // a token that runs to the end of the line
    kStrfTime,     // times_[time]
  };
  struct Item;
  // A field (or, at the start of a format, a literal) and the literal text
  // that must follow it.
  struct Step {
    Kind kind;
    uint8_t slot;       // where a field's text goes (0: nowhere)
    char stop;          // an unquoted field also ends at this byte
    bool may_be_empty;  // an unquoted field that may be empty (%q)
    uint8_t until_len;  // kSpacedToken: the length of the text that ends it
    uint16_t time;      // kStrfTime: its reader in times_
    uint32_t literal_pos, literal_len;
    // A literal of at most eight bytes: those bytes as they lie in memory,
    // and the mask that picks them out of an eight-byte load. The same for
    // the text that ends a kSpacedToken.
    uint64_t literal_word, literal_mask;
    uint64_t until_word, until_mask;
  };
  static bool ApacheItems(std::string_view text, std::vector<Item>* items, std::string* error);
  static bool NginxItems(std::string_view text, std::vector<Item>* items, std::string* error);
  // The steps of Compile: which fields are quoted or may hold blanks; a
  // literal step (or the literal after a field's step); where the field of
  // items[k] ends (false when nothing can tell); what a field gives.
  static void MarkQuotedAndBlankFields(std::vector<Item>* items);
  void AddLiteral(const std::string& text);
  static bool SetFieldEnd(const std::vector<Item>& items, size_t k, Step* s, std::string* error);
  void NoteField(const Item& it, bool nginx);
  // Where the field of a kSpacedToken or kList step that starts at p ends,
  // looking from `from` on.
  static const char* ReadSpaced(const Step& s, const char* line, const char* p, const char* from,
                                const char* end);
  // Whether the text that ends a kSpacedToken stands at q.
  static bool UntilAt(const Step& s, const char* q, const char* end);

  // Whether the step's literal stands at *p (which then moves past it).
  bool MatchLiteral(const Step& s, const char** p, const char* end) const;

  std::vector<Step> steps_;
  std::string literals_;
  uint32_t fields_ = 0;
  bool has_time_ = false;
  bool has_bytes_ = false;
  bool has_referrer_ = false;
  bool has_request_ = false;     // %r
  bool has_path_ = false;        // %U
  bool has_query_ = false;       // %q
  bool has_target_ = false;      // $request_uri
  bool query_unmarked_ = false;  // $args: the query comes without its '?'
  bool has_strf_time_ = false;
  bool has_forwarded_ = false;
  bool has_host_ = false;           // %h, %a
  bool visitor_forwarded_ = false;  // the visitor comes from the forwarded list  // the visitor
                                    // comes from the forwarded list
  std::vector<TimeFormat> times_;
};

#endif  // BREAKOUT_APP_LOG_FORMAT_H_
