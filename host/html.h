// Writing log texts into HTML. Escape turns & < > " ' into character
// references, so a text can stand in element content and in attribute
// values alike, and a NUL byte into U+FFFD (as UTF-8), never raw. A link target from a log is kept
// only when it is a path
// ("/..."), an http:// or https:// URL (any case), or relative with no ':'
// before its first '/', '?' or '#'; any other target (javascript:, data:,
// ...) becomes "#", so that no click on a report runs code from a log.
#ifndef BREAKOUT_HOST_HTML_H_
#define BREAKOUT_HOST_HTML_H_

#include <string>
#include <string_view>

#include "host/string.h"

namespace html {

void AppendEscaped(std::string* out, std::string_view text);
// The longest reference a byte is replaced with.
constexpr size_t kMaxReference = 6;
// Writes the escaped text at out, which has room for kMaxReference bytes
// per byte of text; returns the end of what it wrote.
char* EscapeTo(char* out, std::string_view text);
void AppendEscaped(String& out, std::string_view text);
String Escape(const String& text);

bool IsSafeLinkTarget(std::string_view target);
// The escaped target when it is safe, else "#".
void AppendHref(String& out, std::string_view target);
String Href(const String& target);

}  // namespace html

#endif  // BREAKOUT_HOST_HTML_H_
