#include "host/html.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace html {
namespace {

// A NUL from a log has no place in a page: it is written as U+FFFD, the
// replacement character (the pages are UTF-8).
constexpr char kReplacement[] = "\xEF\xBF\xBD";

const char* Reference(char c) {
  switch (c) {
    case '\0':
      return kReplacement;
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

// kSpecial[b]: byte b is one that Reference replaces.
struct SpecialBytes {
  bool is[256] = {};
  constexpr SpecialBytes() {
    for (unsigned char c : {'\0', '&', '<', '>', '"', '\''}) is[c] = true;
  }
};
constexpr SpecialBytes kSpecial;

#if defined(__SSE2__)
// Bit i: byte i of w is one that Reference replaces.
inline unsigned SpecialMask(__m128i w) {
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('&')), _mm_cmpeq_epi8(w, _mm_set1_epi8('<'))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('>')),
                                _mm_cmpeq_epi8(w, _mm_set1_epi8('"'))),
                   _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('\'')),
                                _mm_cmpeq_epi8(w, _mm_setzero_si128()))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
inline unsigned SpecialMask(const char* p) {
  return SpecialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#endif

// The index of the first byte of text at or after `from` that Reference
// replaces, or text.size().
size_t NextSpecial(std::string_view text, size_t from) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
#if defined(__SSE2__)
  while (n - from >= 16) {
    const unsigned hit = SpecialMask(text.data() + from);
    if (hit != 0) return from + static_cast<size_t>(__builtin_ctz(hit));
    from += 16;
  }
#endif
  while (from < n && !kSpecial.is[p[from]]) ++from;
  return from;
}

// Hands sink the escaped text in runs: plain stretches of text and the
// references that replace single bytes.
template <class Sink>
void EscapeInto(Sink&& sink, std::string_view text) {
  size_t from = 0;
  for (;;) {
    const size_t i = NextSpecial(text, from);
    if (i == text.size()) break;
    if (i > from) sink(text.substr(from, i - from));
    sink(std::string_view(Reference(text[i])));
    from = i + 1;
  }
  if (from < text.size()) sink(text.substr(from));
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// Writes the reference for special byte c at out; returns its end.
inline char* PutReference(char* out, char c) {
  switch (c) {
    case '&':
      std::memcpy(out, "&amp;", 5);
      return out + 5;
    case '<':
      std::memcpy(out, "&lt;", 4);
      return out + 4;
    case '>':
      std::memcpy(out, "&gt;", 4);
      return out + 4;
    case '"':
      std::memcpy(out, "&quot;", 6);
      return out + 6;
    case '\0':
      std::memcpy(out, kReplacement, 3);
      return out + 3;
    default:
      std::memcpy(out, "&#39;", 5);
      return out + 5;  // '\''
  }
}

// Escapes the n < 16 bytes at p to out, a byte at a time. Where there are
// four or more, they are first looked at and, when none is special, copied
// in two overlapping moves: these are mostly the short texts of a page.
inline char* EscapeShort(char* out, const char* p, size_t n) {
#if defined(__SSE2__)
  if (n >= 4) {
    uint64_t head = 0, tail = 0;
    if (n >= 8) {
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, p + n - 8, 8);
    } else {
      uint32_t h, t;
      std::memcpy(&h, p, 4);
      std::memcpy(&t, p + n - 4, 4);
      head = h;
      tail = t;
    }
    // Fewer than 8 bytes fill only the low 4 of each half; the zeros above
    // them are not the text's.
    const unsigned looked = n >= 8 ? 0xFFFFu : 0x0F0Fu;
    if ((SpecialMask(_mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head))) &
         looked) == 0) {
      if (n >= 8) {
        std::memcpy(out, &head, 8);
        std::memcpy(out + n - 8, &tail, 8);
      } else {
        const uint32_t h = static_cast<uint32_t>(head), t = static_cast<uint32_t>(tail);
        std::memcpy(out, &h, 4);
        std::memcpy(out + n - 4, &t, 4);
      }
      return out + n;
    }
  }
#endif
  for (const char* const end = p + n; p < end; ++p) {
    const char c = *p;
    if (!kSpecial.is[static_cast<unsigned char>(c)]) {
      *out++ = c;
    } else {
      out = PutReference(out, c);
    }
  }
  return out;
}

}  // namespace

void AppendEscaped(std::string* out, std::string_view text) {
  EscapeInto([out](std::string_view piece) { out->append(piece.data(), piece.size()); }, text);
}

char* EscapeTo(char* out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time while as many are left: all of them are stored,
  // and out advances past those before the first special byte. The room
  // for a reference per byte left covers the store.
  while (end - p >= 16) {
    const unsigned hit = SpecialMask(p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (hit == 0) {
      p += 16;
      out += 16;
      continue;
    }
    const int plain = __builtin_ctz(hit);
    p += plain;
    out += plain;
    out = PutReference(out, *p++);
  }
#endif
  return EscapeShort(out, p, static_cast<size_t>(end - p));
}

void AppendEscaped(String& out, std::string_view text) {
  EscapeInto([&out](std::string_view piece) { out.cat(piece); }, text);
}

String Escape(const String& text) {
  std::string_view v = text.view();
  if (NextSpecial(v, 0) == v.size()) return text;  // shares the representation, no copy
  String out;
  AppendEscaped(out, v);
  return out;
}

bool IsSafeLinkTarget(std::string_view t) {
  if (!t.empty() && t[0] == '/') return true;
  if (StartsWithNoCase(t, "http://") || StartsWithNoCase(t, "https://")) return true;
  for (char c : t) {
    if (c == '/' || c == '?' || c == '#') return true;
    if (c == ':') return false;
  }
  return true;
}

void AppendHref(String& out, std::string_view target) {
  if (IsSafeLinkTarget(target))
    AppendEscaped(out, target);
  else
    out.cat('#');
}

String Href(const String& target) {
  if (!IsSafeLinkTarget(target.view())) return String("#");
  return Escape(target);
}

}  // namespace html
