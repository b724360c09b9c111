#include "app/log_format.h"

#include <algorithm>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/text_util.h"
#include "host/date.h"

namespace {

using record_fields::Field;
using text::IsBlank;

// Slots past the record fields, used while a line is split.
constexpr uint8_t kSlotTarget = record_fields::kSlots;  // second word of %r
constexpr uint8_t kSlotPath = kSlotTarget + 1;          // %U
constexpr uint8_t kSlotQuery = kSlotTarget + 2;         // %q
constexpr uint8_t kSlotForwarded = kSlotTarget + 3;     // X-Forwarded-For
constexpr int kSlots = kSlotTarget + 4;

constexpr const char kCombined[] = "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"";
constexpr const char kCommon[] = "%h %l %u %t \"%r\" %>s %b";

// Whether [b, e) holds "-" as a word of its own.
bool HasDashWord(const char* b, const char* e) {
  for (const char* p = b; p < e; ++p) {
    if (*p == '-' && (p == b || IsBlank(p[-1])) && (p + 1 == e || IsBlank(p[1]))) return true;
  }
  return false;
}

inline bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether text holds a $variable.
bool HasVariable(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '$' && (IsNameByte(text[i + 1]) || text[i + 1] == '{')) return true;
  }
  return false;
}
inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

inline int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first byte in [p, end) that is a, b or c, or end; [floor, end) may
// be read (floor <= p). Sixteen bytes at a time where SSE2 is there, the
// last few by looking again at the last sixteen of [floor, end); then eight
// at a time: a byte of w ^ a is zero where w holds a, and
// (v - 0x01..) & ~v & 0x80.. flags the first zero byte of v exactly (flags
// above it may be spurious).
inline const char* FindAny(const char* floor, const char* p, const char* end, char a, char b,
                           char c) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  auto hits = [&](const char* at) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i eq = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb)),
                                    _mm_cmpeq_epi8(w, vc));
    return static_cast<unsigned>(_mm_movemask_epi8(eq));
  };
  if (end - p >= 16) {
    const unsigned hit = hits(p);
    if (hit != 0) return p + __builtin_ctz(hit);
    p += 16;
  }
  // Past the first sixteen, sixteen at a time is a branch taken at a
  // place that changes from field to field: sixty-four at a time it is
  // mostly the first.
  while (end - p >= 64) {
    const uint64_t hit = hits(p) | uint64_t{hits(p + 16)} << 16 | uint64_t{hits(p + 32)} << 32 |
                         uint64_t{hits(p + 48)} << 48;
    if (hit != 0) return p + __builtin_ctzll(hit);
    p += 64;
  }
  while (end - p >= 16) {
    const unsigned hit = hits(p);
    if (hit != 0) return p + __builtin_ctz(hit);
    p += 16;
  }
  if (p < end && end - floor >= 16) {
    // The last sixteen bytes, of which those before p do not count.
    const char* last = end - 16;
    const unsigned hit = hits(last) >> (p - last);
    return hit != 0 ? p + __builtin_ctz(hit) : end;
  }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t ma = kOnes * static_cast<unsigned char>(a);
  const uint64_t mb = kOnes * static_cast<unsigned char>(b);
  const uint64_t mc = kOnes * static_cast<unsigned char>(c);
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t x = w ^ ma, y = w ^ mb, z = w ^ mc;
    const uint64_t hit = (((x - kOnes) & ~x) | ((y - kOnes) & ~y) | ((z - kOnes) & ~z)) & kHigh;
    if (hit != 0) return p + (__builtin_ctzll(hit) >> 3);
    p += 8;
  }
#endif
  while (p < end && *p != a && *p != b && *p != c) ++p;
  return p;
}

inline const char* FindEither(const char* floor, const char* p, const char* end, char a, char b) {
  return FindAny(floor, p, end, a, b, b);
}

// 1..12 for an English three-letter month abbreviation, else 0.
int MonthNumber(const char* m) {
  switch (m[0]) {
    case 'J':
      if (m[1] == 'a' && m[2] == 'n') return 1;
      if (m[1] == 'u' && m[2] == 'n') return 6;
      if (m[1] == 'u' && m[2] == 'l') return 7;
      return 0;
    case 'F':
      return m[1] == 'e' && m[2] == 'b' ? 2 : 0;
    case 'M':
      if (m[1] != 'a') return 0;
      return m[2] == 'r' ? 3 : m[2] == 'y' ? 5 : 0;
    case 'A':
      if (m[1] == 'p' && m[2] == 'r') return 4;
      if (m[1] == 'u' && m[2] == 'g') return 8;
      return 0;
    case 'S':
      return m[1] == 'e' && m[2] == 'p' ? 9 : 0;
    case 'O':
      return m[1] == 'c' && m[2] == 't' ? 10 : 0;
    case 'N':
      return m[1] == 'o' && m[2] == 'v' ? 11 : 0;
    case 'D':
      return m[1] == 'e' && m[2] == 'c' ? 12 : 0;
    default:
      return 0;
  }
}

// Two digits at p as a number, or -1.
inline int TwoDigits(const char* p) {
  if (!IsDigit(p[0]) || !IsDigit(p[1])) return -1;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// "[dd/Mon/yyyy:HH:MM:SS +hhmm]" at *p: the text inside the brackets into
// *text, the instant into *seconds and *offset. The day comes from *day
// when its text is the one seen last, else it is worked out and kept there.
bool ReadTime(const char** p, const char* end, std::string_view* text, int64_t* seconds,
              int* offset, ParsedRecord::Day* day) {
  const char* s = *p;
  if (end - s < 28 || s[0] != '[' || s[27] != ']') return false;
  const char* t = s + 1;
  if (t[2] != '/' || t[6] != '/' || t[11] != ':' || t[14] != ':' || t[17] != ':' || t[20] != ' ' ||
      (t[21] != '+' && t[21] != '-')) {
    return false;
  }
  const int hour = TwoDigits(t + 12), minute = TwoDigits(t + 15), second = TwoDigits(t + 18);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return false;
  // The day's text: bytes 0-7 and 3-10 ("dd/Mon/yyyy"), and 21-25 ("+hhmm")
  // out of the eight from 18 on.
  uint64_t key[3], zone_mask = 0;
  std::memcpy(&key[0], t, 8);
  std::memcpy(&key[1], t + 3, 8);
  std::memcpy(&key[2], t + 18, 8);
  std::memset(reinterpret_cast<char*>(&zone_mask) + 3, 0xff, 5);
  key[2] &= zone_mask;
  if (!day->known || key[0] != day->text[0] || key[1] != day->text[1] || key[2] != day->text[2]) {
    const int d = TwoDigits(t), month = MonthNumber(t + 3);
    const int century = TwoDigits(t + 7), year2 = TwoDigits(t + 9);
    const int off_h = TwoDigits(t + 22), off_m = TwoDigits(t + 24);
    if (d < 0 || month == 0 || century < 0 || year2 < 0 || off_h < 0 || off_m < 0 || off_m > 59) {
      return false;
    }
    const int off = (off_h * 60 + off_m) * (t[21] == '-' ? -1 : 1);
    Date midnight;
    if (!Date::FromCivil(century * 100 + year2, month, d, 0, 0, 0, off, &midnight)) return false;
    std::memcpy(day->text, key, sizeof key);
    day->first_second = midnight.seconds();
    day->offset_minutes = off;
    day->known = true;
  }
  *text = std::string_view(t, 26);
  *seconds = day->first_second + hour * 3600 + minute * 60 + second;
  *offset = day->offset_minutes;
  *p = s + 28;
  return true;
}

// A quoted field at *p, escapes decoded. The text stays in the line when
// it has no backslash, else it is decoded to *out, which advances. The line
// is readable from `line` on.
bool ReadQuoted(const char* line, const char** p, const char* end, char** out,
                std::string_view* value) {
  const char* s = *p;
  if (s == end || *s != '"') return false;
  ++s;
  const char* special = FindEither(line, s, end, '"', '\\');
  if (special == end) return false;
  if (*special == '"') {
    *value = std::string_view(s, static_cast<size_t>(special - s));
    *p = special + 1;
    return true;
  }
  char* begin = *out;
  char* o = begin;
  for (;;) {
    // Copy the run before the next '"' or '\\', then handle that byte.
    std::memcpy(o, s, static_cast<size_t>(special - s));
    o += special - s;
    s = special;
    if (s == end) return false;  // no closing quote
    if (*s == '"') break;
    char decoded = 0;
    int used = 2;
    switch (s + 1 < end ? s[1] : '\0') {
      case '"':
        decoded = '"';
        break;
      case '\\':
        decoded = '\\';
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'v':
        decoded = '\v';
        break;
      case 'x':
        if (end - s >= 4 && HexValue(s[2]) >= 0 && HexValue(s[3]) >= 0) {
          decoded = static_cast<char>(HexValue(s[2]) * 16 + HexValue(s[3]));
          used = 4;
        } else {
          used = 0;
        }
        break;
      default:
        used = 0;
        break;
    }
    if (used == 0) {  // not an escape: the backslash stays
      *o++ = '\\';
      ++s;
    } else {
      *o++ = decoded;
      s += used;
    }
    special = FindEither(line, s, end, '"', '\\');
  }
  *value = std::string_view(begin, static_cast<size_t>(o - begin));
  *out = o;
  *p = s + 1;
  return true;
}

// A field's text while a line is split: a string_view without the zeroing
// of its constructor. Parse reads only the slots its format fills.
struct Span {
  const char* data;
  size_t size;
  Span& operator=(std::string_view v) {
    data = v.data();
    size = v.size();
    return *this;
  }
  std::string_view view() const { return std::string_view(data, size); }
};

// Method, target and protocol of a request line, split at runs of blanks.
void SplitRequest(std::string_view request, Span* v) {
  const char* s = request.data();
  const char* e = s + request.size();
  std::string_view word[3];
  int n = 0;
  while (n < 3) {
    while (s < e && IsBlank(*s)) ++s;
    if (s == e) break;
    const char* b = s;
    s = FindEither(request.data(), s, e, ' ', '\t');
    word[n++] = std::string_view(b, static_cast<size_t>(s - b));
  }
  v[Field::kMethod] = word[0];
  v[kSlotTarget] = n >= 2 ? word[1] : std::string_view();
  v[Field::kProtocol] = word[2];
}

}  // namespace

// One piece of a format while it is compiled: a literal, or a directive
// (or $variable) and what it fills.
struct LogFormat::Item {
  bool literal;
  std::string text;  // the literal, or the directive as written
  Kind kind;
  uint8_t slot;
  std::string time = {};  // kStrfTime: the time format
};

const std::vector<StockLogFormat>& StockLogFormats() {
  static const std::vector<StockLogFormat> kStock = {
      {"combined", kCombined},
      {"common", kCommon},
      {"vhost_combined", "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\""},
      {"referer", "%{Referer}i -> %U"},
      {"agent", "%{User-Agent}i"},
  };
  return kStock;
}

bool LogFormat::ApacheItems(std::string_view text, std::vector<Item>* items, std::string* error) {
  std::string literal;
  auto flush_literal = [&] {
    if (!literal.empty()) items->push_back(Item{true, literal, kLiteral, 0});
    literal.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i++];
    if (c == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\' || text[i] == 't')) {
      // As in a server's configuration file: \" \\ \t.
      literal.push_back(text[i] == 't' ? '\t' : text[i]);
      ++i;
      continue;
    }
    if (c != '%') {
      literal.push_back(c);
      continue;
    }
    size_t start = i - 1;
    if (i < text.size() && text[i] == '%') {
      literal.push_back('%');
      ++i;
      continue;
    }
    // Conditions and redirect modifiers: %>s, %<s, %!200,304h, %400u.
    while (i < text.size() && (text[i] == '<' || text[i] == '>' || text[i] == '!' ||
                               text[i] == ',' || IsDigit(text[i]))) {
      ++i;
    }
    std::string_view name;
    bool braces = false;
    if (i < text.size() && text[i] == '{') {
      size_t close = text.find('}', i);
      if (close == std::string_view::npos) {
        *error = "log format: unterminated '%{' in \"" + std::string(text.substr(start)) + "\"";
        return false;
      }
      name = text.substr(i + 1, close - i - 1);
      braces = true;
      i = close + 1;
    }
    if (i >= text.size()) {
      *error = "log format: '" + std::string(text.substr(start)) +
               "' at the end has no directive letter";
      return false;
    }
    char letter = text[i++];
    if (letter == '^' && i + 1 < text.size() && text[i] == 't' &&
        (text[i + 1] == 'i' || text[i + 1] == 'o')) {
      i += 2;
      letter = '^';
    } else if (letter == '^') {
      letter = '?';  // unknown
    }
    Kind kind = kToken;
    uint8_t slot = 0;
    switch (letter) {
      case 'h':
      case 'a':
        slot = Field::kHost;
        break;
      case 'l':
        slot = Field::kIdentity;
        break;
      case 'u':
        slot = Field::kUser;
        break;
      case 't':
        kind = braces ? kStrfTime : kTime;
        break;
      case 'r':
        kind = kRequest;
        break;
      case 's':
        slot = Field::kStatus;
        break;
      case 'b':
      case 'B':
      case 'O':
        slot = Field::kBytes;
        break;
      case 'i':
        if (text::EqualsNoCase(name, "Referer"))
          slot = Field::kReferrer;
        else if (text::EqualsNoCase(name, "User-Agent"))
          slot = Field::kAgent;
        else if (text::EqualsNoCase(name, "X-Forwarded-For"))
          slot = kSlotForwarded;
        break;
      case 'm':
        slot = Field::kMethod;
        break;
      case 'U':
        slot = kSlotPath;
        break;
      case 'q':
        slot = kSlotQuery;
        break;
      case 'H':
        slot = Field::kProtocol;
        break;
      case 'v':
        slot = Field::kVirtualHost;
        break;
      case 'A':
      case 'C':
      case 'D':
      case 'e':
      case 'f':
      case 'I':
      case 'k':
      case 'L':
      case 'n':
      case 'o':
      case 'p':
      case 'P':
      case 'R':
      case 'S':
      case 'T':
      case 'V':
      case 'X':
      case '^':
        break;  // matched as one token and not kept
      default:
        *error =
            "log format: unknown directive '" + std::string(text.substr(start, i - start)) + "'";
        return false;
    }
    flush_literal();
    items->push_back(Item{false, std::string(text.substr(start, i - start)), kind, slot});
    if (kind == kStrfTime) items->back().time = std::string(name);
  }
  flush_literal();
  return true;
}

bool LogFormat::NginxItems(std::string_view text, std::vector<Item>* items, std::string* error) {
  // The variables the record has a field for; any other one is read and
  // ignored.
  struct Variable {
    const char* name;
    Kind kind;
    uint8_t slot;
    const char* time;
  };
  static const Variable kVariables[] = {
      {"remote_addr", kToken, 1, ""},
      {"realip_remote_addr", kToken, 1, ""},
      {"remote_user", kToken, 3, ""},
      {"time_local", kStrfTime, 0, "%d/%b/%Y:%H:%M:%S %z"},
      {"time_iso8601", kStrfTime, 0, "%Y-%m-%dT%H:%M:%S%z"},
      {"request", kRequest, 0, ""},
      {"status", kToken, 6, ""},
      {"body_bytes_sent", kToken, 7, ""},
      {"bytes_sent", kToken, 7, ""},
      {"http_referer", kToken, 8, ""},
      {"http_user_agent", kToken, 9, ""},
      {"http_x_forwarded_for", kToken, kSlotForwarded, ""},
      {"request_method", kToken, 10, ""},
      {"server_protocol", kToken, 11, ""},
      {"host", kToken, 12, ""},
      {"http_host", kToken, 12, ""},
      {"server_name", kToken, 12, ""},
      {"request_uri", kToken, kSlotTarget, ""},
      {"uri", kToken, kSlotPath, ""},
      {"document_uri", kToken, kSlotPath, ""},
      {"args", kToken, kSlotQuery, ""},
      {"query_string", kToken, kSlotQuery, ""},
  };
  std::string literal;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    const bool braced = c == '$' && i < text.size() && text[i] == '{';
    if (c != '$' || i == text.size() || (!braced && !IsNameByte(text[i]))) {
      literal.push_back(c);
      continue;
    }
    const size_t start = i - 1;
    std::string_view name;
    if (braced) {
      const size_t close = text.find('}', i);
      if (close == std::string_view::npos) {
        *error = "log format: unterminated '${' in \"" + std::string(text.substr(start)) + "\"";
        return false;
      }
      name = text.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      while (i < text.size() && IsNameByte(text[i])) ++i;
      name = text.substr(start + 1, i - start - 1);
    }
    const std::string written(text.substr(start, i - start));
    Item item{false, written, kToken, 0};
    for (const Variable& v : kVariables) {
      if (name == v.name) item = Item{false, written, v.kind, v.slot, v.time};
    }
    // With several upstreams these are lists: "a, b : c".
    if (name.substr(0, 9) == "upstream_") item.kind = kList;
    // "[$time_local]" is the bracketed time %t reads.
    if (name == "time_local" && !literal.empty() && literal.back() == '[' && i < text.size() &&
        text[i] == ']') {
      literal.pop_back();
      ++i;
      item = Item{false, written, kTime, 0};
    }
    if (!literal.empty()) items->push_back(Item{true, literal, kLiteral, 0});
    literal.clear();
    if (name == "msec") {  // seconds.milliseconds
      items->push_back(Item{false, written, kStrfTime, 0, "sec"});
      items->push_back(Item{true, ".", kLiteral, 0});
      items->push_back(Item{false, written, kStrfTime, 0, "msec_frac"});
      continue;
    }
    items->push_back(item);
  }
  if (!literal.empty()) items->push_back(Item{true, literal, kLiteral, 0});
  return true;
}

namespace {

// Replaces a stock name (a single word, in any letter case) by its format
// string; false, with the names there are, for a word that is none.
bool ResolveStockName(std::string_view* text, std::string* error) {
  const StockLogFormat* stock = nullptr;
  for (const StockLogFormat& s : StockLogFormats()) {
    if (text::EqualsNoCase(*text, s.name)) stock = &s;
  }
  if (stock == nullptr) {
    *error = "log format: unknown name '" + std::string(*text) + "' (the names are";
    for (const StockLogFormat& s : StockLogFormats()) {
      *error += (&s == &StockLogFormats().front() ? " " : ", ") + std::string(s.name);
    }
    *error += "; anything else is a format string)";
    return false;
  }
  *text = stock->text;
  return true;
}

}  // namespace

void LogFormat::MarkQuotedAndBlankFields(std::vector<Item>* items) {
  // A directive between two '"' is a quoted field: the quotes become part
  // of the field. Left to right, so one '"' closes one field only.
  for (size_t k = 0; k < items->size(); ++k) {
    Item& d = (*items)[k];
    if (d.literal || d.kind == kTime || d.kind == kStrfTime || k == 0 || k + 1 == items->size())
      continue;
    Item& before = (*items)[k - 1];
    Item& after = (*items)[k + 1];
    if (!before.literal || !after.literal || before.text.empty() || after.text.empty() ||
        before.text.back() != '"' || after.text.front() != '"') {
      continue;
    }
    before.text.pop_back();
    after.text.erase(0, 1);
    d.kind = d.kind == kRequest ? kQuotedRequest : kQuoted;
  }
  // Unquoted fields that may hold blanks: a user or identity followed by a
  // blank and more text, a forwarded list, and a user agent or referrer
  // that ends the format.
  for (size_t k = 0; k < items->size(); ++k) {
    Item& d = (*items)[k];
    if (d.literal || d.kind != kToken) continue;
    if (d.slot == kSlotForwarded) d.kind = kList;
    if ((d.slot == Field::kReferrer || d.slot == Field::kAgent) && k + 1 == items->size())
      d.kind = kRest;
  }
}

void LogFormat::AddLiteral(const std::string& text) {
  Step lit{kLiteral,
           0,
           ' ',
           false,
           0,
           0,
           static_cast<uint32_t>(literals_.size()),
           static_cast<uint32_t>(text.size()),
           0,
           0,
           0,
           0};
  if (text.size() <= 8) {
    std::memcpy(&lit.literal_word, text.data(), text.size());
    std::memset(&lit.literal_mask, 0xff, text.size());
  }
  literals_ += text;
  // A literal after a field is checked by the field's step.
  if (!steps_.empty() && steps_.back().kind != kLiteral) {
    Step& field = steps_.back();
    field.literal_pos = lit.literal_pos;
    field.literal_len = lit.literal_len;
    field.literal_word = lit.literal_word;
    field.literal_mask = lit.literal_mask;
  } else {
    steps_.push_back(lit);
  }
}

bool LogFormat::SetFieldEnd(const std::vector<Item>& items, size_t k, Step* s, std::string* error) {
  const Item& it = items[k];
  size_t n = k + 1;
  while (n < items.size() && items[n].literal && items[n].text.empty()) ++n;
  if (n == items.size()) return true;
  const Item& next = items[n];
  if (next.literal) {
    if (!IsBlank(next.text[0])) s->stop = next.text[0];
  } else if (next.kind == kQuoted || next.kind == kQuotedRequest) {
    s->stop = '"';
  } else if (next.kind == kTime) {
    s->stop = '[';
  } else if (next.kind == kToken && next.slot == kSlotQuery) {
    s->stop = '?';
  } else {
    *error = "log format: '" + it.text + "' and '" + next.text + "' need text between them";
    return false;
  }
  // A user or identity runs over blanks up to the text that follows
  // it, when that is more than a blank.
  if (next.literal && IsBlank(next.text[0]) &&
      (it.slot == Field::kIdentity || it.slot == Field::kUser) && it.kind == kToken) {
    std::string until = next.text.substr(0, 8);
    if (n + 1 < items.size() && next.text.size() < 8 &&
        next.text.find_first_not_of(" \t") == std::string::npos) {
      const Item& after = items[n + 1];
      if (after.kind == kTime)
        until += '[';
      else if (after.kind == kQuoted || after.kind == kQuotedRequest)
        until += '"';
    }
    if (until.size() >= 2) {
      s->kind = kSpacedToken;
      s->until_len = static_cast<uint8_t>(until.size());
      std::memcpy(&s->until_word, until.data(), until.size());
      std::memset(&s->until_mask, 0xff, until.size());
    }
  }
  return true;
}

void LogFormat::NoteField(const Item& it, bool nginx) {
  switch (it.kind) {
    case kTime:
      has_time_ = true;
      fields_ |= 1u << Field::kTime;
      break;
    case kStrfTime:
      has_strf_time_ = true;
      fields_ |= 1u << Field::kTime;
      break;
    case kRequest:
    case kQuotedRequest:
      has_request_ = true;
      fields_ |= 1u << Field::kURL | 1u << Field::kMethod | 1u << Field::kProtocol;
      break;
    default:
      if (it.slot == kSlotPath) {
        has_path_ = true;
        fields_ |= 1u << Field::kURL;
      } else if (it.slot == kSlotQuery) {
        has_query_ = true;
        query_unmarked_ = nginx;
      } else if (it.slot == kSlotTarget) {
        has_target_ = true;
        fields_ |= 1u << Field::kURL;
      } else if (it.slot == kSlotForwarded) {
        has_forwarded_ = true;
      } else if (it.slot != 0) {
        fields_ |= 1u << it.slot;
      }
      if (it.slot == Field::kBytes) has_bytes_ = true;
      if (it.slot == Field::kReferrer) has_referrer_ = true;
      break;
  }
}

bool LogFormat::Compile(std::string_view text, bool trust_forwarded, LogFormat* out,
                        std::string* error) {
  // A single word is a stock name.
  const bool word = !text.empty() && std::all_of(text.begin(), text.end(), IsNameByte);
  const bool nginx = !word && text.find('%') == std::string_view::npos && HasVariable(text);
  if (word && !ResolveStockName(&text, error)) return false;

  // First the format as a list of literals and directives.
  std::vector<Item> items;
  if (!(nginx ? NginxItems(text, &items, error) : ApacheItems(text, &items, error))) return false;
  MarkQuotedAndBlankFields(&items);

  // Then the steps.
  LogFormat f;
  int directives = 0;
  unsigned time_gives = 0;
  std::string time_texts;
  for (size_t k = 0; k < items.size(); ++k) {
    const Item& it = items[k];
    if (it.literal) {
      if (!it.text.empty()) f.AddLiteral(it.text);
      continue;
    }
    ++directives;
    Step s{it.kind, it.slot, ' ', it.slot == kSlotQuery && it.kind == kToken, 0, 0, 0, 0, 0,
           0,       0,       0};
    if (it.kind == kStrfTime) {
      TimeFormat time;
      if (!TimeFormat::Compile(it.time, &time, error)) {
        *error = "log format: '" + it.text + "': " + *error;
        return false;
      }
      if (f.times_.size() >= UINT16_MAX) {
        *error = "log format: too many times";
        return false;
      }
      time_gives |= time.gives();
      time_texts += (time_texts.empty() ? "'" : ", '") + it.text + "'";
      s.time = static_cast<uint16_t>(f.times_.size());
      f.times_.push_back(std::move(time));
    }
    // An unquoted field ends at a blank, or where what follows it begins.
    if ((it.kind == kToken || it.kind == kRequest || it.kind == kList) &&
        !SetFieldEnd(items, k, &s, error))
      return false;
    f.steps_.push_back(s);
    f.NoteField(it, nginx);
  }
  if (directives == 0) {
    *error = "log format: \"" + std::string(text) + "\" has no field directive";
    return false;
  }
  constexpr unsigned kDate = TimeFormat::kYear | TimeFormat::kMonth | TimeFormat::kDay;
  if (f.has_strf_time_ && !f.has_time_ && (time_gives & TimeFormat::kEpoch) == 0 &&
      (time_gives & kDate) != kDate) {
    *error = "log format: the time of " + time_texts + " has no date (a year, month and day)";
    return false;
  }
  f.has_host_ = (f.fields_ & 1u << Field::kHost) != 0;
  if (f.has_forwarded_ && (trust_forwarded || !f.has_host_)) {
    f.visitor_forwarded_ = true;
    f.fields_ |= 1u << Field::kHost;
  }
  *out = std::move(f);
  return true;
}

inline bool LogFormat::MatchLiteral(const Step& s, const char** p, const char* end) const {
  const char* at = *p;
  if (s.literal_mask != 0 && end - at >= 8) {
    uint64_t w;
    std::memcpy(&w, at, 8);
    if ((w & s.literal_mask) != s.literal_word) return false;
  } else if (static_cast<size_t>(end - at) < s.literal_len ||
             std::memcmp(at, literals_.data() + s.literal_pos, s.literal_len) != 0) {
    return false;
  }
  *p = at + s.literal_len;
  return true;
}

inline bool LogFormat::UntilAt(const Step& s, const char* q, const char* end) {
  if (end - q >= 8) {
    uint64_t w;
    std::memcpy(&w, q, 8);
    return (w & s.until_mask) == s.until_word;
  }
  return static_cast<size_t>(end - q) >= s.until_len &&
         std::memcmp(q, &s.until_word, s.until_len) == 0;
}

bool LogFormat::Parse(std::string_view line, bool keep_query, ParsedRecord* rec) const {
  if (line.empty() || steps_.empty()) return false;
  // A decoded field is never longer than its raw text, and the fields are
  // disjoint parts of the line; %U joined to %q is at most the line again.
  // So twice the line's length holds whatever one line writes.
  if (rec->scratch.size() < 2 * line.size()) rec->scratch.resize(2 * line.size());
  char* out = &rec->scratch[0];

  Span v[kSlots];  // filled as the steps go; read only where the format fills them
  v[kSlotQuery] = std::string_view();  // %U may come without %q
  const char* p = line.data();
  const char* end = p + line.size();
  int64_t seconds = 0;
  int offset = 0;
  const char* time_begin = nullptr;  // where the first %{...}t stands
  const char* time_end = nullptr;
  for (const Step& s : steps_) {
    switch (s.kind) {
      case kLiteral:
        if (!MatchLiteral(s, &p, end)) return false;
        continue;
      case kToken:
      case kRequest: {
        const char* q = FindAny(line.data(), p, end, ' ', '\t', s.stop);
        if (q == p && !s.may_be_empty) return false;
        std::string_view value(p, static_cast<size_t>(q - p));
        p = q;
        if (s.kind == kRequest)
          SplitRequest(value, v);
        else
          v[s.slot] = value;
        break;
      }
      case kQuoted:
      case kQuotedRequest: {
        std::string_view value;
        if (!ReadQuoted(line.data(), &p, end, &out, &value)) return false;
        if (s.kind == kQuotedRequest)
          SplitRequest(value, v);
        else
          v[s.slot] = value;
        break;
      }
      case kTime: {
        std::string_view time;
        if (!ReadTime(&p, end, &time, &seconds, &offset, &rec->day)) return false;
        v[Field::kTime] = time;
        break;
      }
      case kSpacedToken: {
        // Mostly the first blank ends it.
        const char* q = FindAny(line.data(), p, end, ' ', '\t', s.stop);
        if (q != end && !UntilAt(s, q, end)) {
          q = ReadSpaced(s, line.data(), p, q + 1, end);
          // A word "-" is an empty field of its own: the line has more
          // fields here than the format (a virtual host in front, as
          // vhost_combined writes), not a name with blanks.
          if (HasDashWord(p, q)) return false;
        }
        if (q == p) return false;
        v[s.slot] = std::string_view(p, static_cast<size_t>(q - p));
        p = q;
        break;
      }
      case kList:
      case kRest: {
        const char* q = s.kind == kRest ? end : ReadSpaced(s, line.data(), p, p, end);
        if (q == p) return false;
        v[s.slot] = std::string_view(p, static_cast<size_t>(q - p));
        p = q;
        break;
      }
      case kStrfTime: {
        if (time_begin == nullptr) {
          rec->parts = TimeParts();
          time_begin = p;
        }
        if (!times_[s.time].Read(&p, end, &rec->parts)) return false;
        time_end = p;
        break;
      }
    }
    if (s.literal_len != 0 && !MatchLiteral(s, &p, end)) return false;
  }
  if (p != end && !IsBlank(*p)) return false;
  if (time_begin != nullptr && !has_time_) {
    if (!rec->parts.Instant(&seconds, &offset)) return false;
    v[Field::kTime] = std::string_view(time_begin, static_cast<size_t>(time_end - time_begin));
  }
  if (visitor_forwarded_) {
    // The first address of the list; a line without one keeps its remote
    // host, or, when the format has none, the list as written ("-").
    std::string_view list = v[kSlotForwarded].view();
    const std::string_view first = text::Trim(list.substr(0, list.find(',')));
    if (!first.empty() && first != "-")
      v[Field::kHost] = first;
    else if (!has_host_)
      v[Field::kHost] = list;
  }

  int64_t bytes = 0;
  if (has_bytes_) {
    std::string_view b = v[Field::kBytes].view();
    if (b == "-") {
      v[Field::kBytes] = "0";
    } else {
      if (b.empty()) return false;
      uint64_t n = 0;
      for (char c : b) {
        if (!IsDigit(c)) return false;
        n = n > INT64_MAX / 10 ? UINT64_MAX : n * 10 + static_cast<unsigned>(c - '0');
      }
      bytes = n > INT64_MAX ? INT64_MAX : static_cast<int64_t>(n);
    }
  }
  if (has_referrer_ && v[Field::kReferrer].view() == "-") v[Field::kReferrer] = std::string_view();

  std::string_view url;
  if (has_path_) {
    url = v[kSlotPath].view();
    std::string_view query = v[kSlotQuery].view();
    if (keep_query && !query.empty() && !query_unmarked_) {
      if (url.data() + url.size() == query.data()) {
        url = std::string_view(url.data(), url.size() + query.size());
      } else {
        std::memcpy(out, url.data(), url.size());
        std::memcpy(out + url.size(), query.data(), query.size());
        url = std::string_view(out, url.size() + query.size());
        out += url.size();
      }
    }
    if (query_unmarked_ && keep_query && !query.empty() && query != "-") {
      // A query written without its '?': the URL is path '?' query.
      std::memcpy(out, url.data(), url.size());
      out[url.size()] = '?';
      std::memcpy(out + url.size() + 1, query.data(), query.size());
      url = std::string_view(out, url.size() + 1 + query.size());
      out += url.size();
    }
  } else if (has_request_ || has_target_) {
    url = v[kSlotTarget].view();
  }
  if (!keep_query) {
    const char* q = FindEither(url.data(), url.data(), url.data() + url.size(), '?', '?');
    url = std::string_view(url.data(), static_cast<size_t>(q - url.data()));
  }
  v[Field::kURL] = url;

  for (int n = 1; n <= AccessFormatPlugin::kFieldCount; ++n) {
    rec->field[n] = (fields_ >> n & 1u) != 0 ? v[n].view() : std::string_view();
  }
  rec->field[0] = std::string_view();
  rec->bytes = bytes;
  rec->seconds = seconds;
  rec->offset_minutes = offset;
  return true;
}

const char* LogFormat::ReadSpaced(const Step& s, const char* line, const char* p, const char* from,
                                  const char* end) {
  const char* q = from;
  for (;;) {
    q = FindAny(line, q, end, ' ', '\t', s.stop);
    if (q == end || !IsBlank(*q)) return q;
    if (s.kind == kList) {
      // A blank after a comma, or around a colon that stands alone.
      const bool after_comma = q > p && q[-1] == ',';
      const bool after_colon = q - p >= 2 && q[-1] == ':' && IsBlank(q[-2]);
      const bool before_colon = end - q >= 3 && q[1] == ':' && IsBlank(q[2]);
      if (!after_comma && !after_colon && !before_colon) return q;
    } else if (UntilAt(s, q, end)) {
      return q;
    }
    ++q;
  }
}
