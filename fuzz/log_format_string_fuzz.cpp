// Feeds the first line of the input to LogFormat::Compile as a format
// string and, when it compiles, each further line and a few fixed lines to
// Parse. A failed Compile must say why and leave the target unchanged; a
// parsed record's views must lie in the line or in scratch, and the same
// line parses the same way into a fresh record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/log_format.h"

namespace {

const char kCombinedLine[] =
    "10.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /a.gif?x=1 HTTP/1.0\" 200 2326 "
    "\"http://r/\" \"UA \\\"q\\\" \\x41\"";

bool Within(std::string_view v, std::string_view area) {
  auto p = reinterpret_cast<uintptr_t>(v.data());
  auto a = reinterpret_cast<uintptr_t>(area.data());
  return p >= a && p + v.size() <= a + area.size();
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void ParseOne(const LogFormat& f, std::string_view line, ParsedRecord* rec) {
  for (bool keep_query : {false, true}) {
    if (!f.Parse(line, keep_query, rec)) continue;
    std::string_view scratch(rec->scratch.data(), rec->scratch.size());
    for (int n = 1; n <= 12; ++n) {
      std::string_view v = rec->field[n];
      Check(v.empty() || (f.HasField(n) && (Within(v, line) || Within(v, scratch) || v == "0")));
    }
    if (!keep_query) Check(rec->field[5].find('?') == std::string_view::npos);
    ParsedRecord again;
    Check(f.Parse(line, keep_query, &again));
    for (int n = 1; n <= 12; ++n) Check(again.field[n] == rec->field[n]);
    Check(again.bytes == rec->bytes && again.seconds == rec->seconds);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view format = input.substr(0, nl);
  input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  LogFormat f;
  std::string error;
  Check(LogFormat::Compile("combined", &f, &error));
  if (!LogFormat::Compile(format, &f, &error)) {
    Check(!error.empty());
    ParsedRecord rec;
    Check(f.Parse(kCombinedLine, false, &rec));  // still "combined"
    return 0;
  }
  ParsedRecord rec;
  ParseOne(f, kCombinedLine, &rec);
  ParseOne(f, "h - - [29/Feb/2024:00:00:00 +0000] \"GET / HTTP/1.1\" 200 -", &rec);
  ParseOne(f, format, &rec);
  for (int lines = 0; !input.empty() && lines < 64; ++lines) {
    nl = input.find('\n');
    ParseOne(f, input.substr(0, nl), &rec);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  }
  return 0;
}
