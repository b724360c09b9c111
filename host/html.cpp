#include "host/html.h"

#include <cstring>

namespace html {
namespace {

const char* Reference(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
  }
}

// kSpecial[b]: byte b is one that Reference replaces.
struct SpecialBytes {
  bool is[256] = {};
  constexpr SpecialBytes() {
    for (unsigned char c : {'&', '<', '>', '"', '\''}) is[c] = true;
  }
};
constexpr SpecialBytes kSpecial;

// The index of the first byte of text at or after `from` that Reference
// replaces, or text.size().
size_t NextSpecial(std::string_view text, size_t from) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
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

}  // namespace

void AppendEscaped(std::string* out, std::string_view text) {
  EscapeInto([out](std::string_view piece) { out->append(piece.data(), piece.size()); }, text);
}

char* EscapeTo(char* out, std::string_view text) {
  for (const char c : text) {
    if (!kSpecial.is[static_cast<unsigned char>(c)]) {
      *out++ = c;
      continue;
    }
    switch (c) {
      case '&': std::memcpy(out, "&amp;", 5); out += 5; break;
      case '<': std::memcpy(out, "&lt;", 4); out += 4; break;
      case '>': std::memcpy(out, "&gt;", 4); out += 4; break;
      case '"': std::memcpy(out, "&quot;", 6); out += 6; break;
      default: std::memcpy(out, "&#39;", 5); out += 5; break;  // '\''
    }
  }
  return out;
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
  if (IsSafeLinkTarget(target)) AppendEscaped(out, target);
  else out.cat('#');
}

String Href(const String& target) {
  if (!IsSafeLinkTarget(target.view())) return String("#");
  return Escape(target);
}

}  // namespace html
