// Feeds each line of the input to LogFormat::Parse for "combined", "common"
// and a custom format that uses most directives, with and without the query
// kept. A parsed record must keep the promises of log_format.h: its views
// lie in the line or in scratch, the bytes field is "0" or digits and its
// number saturates, "-" never reads as the referrer, the URL has no '?'
// unless kept, a field the format lacks is empty, and parsing the same line
// again into a fresh record gives the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/log_format.h"

namespace {

bool Within(std::string_view v, std::string_view area) {
  auto p = reinterpret_cast<uintptr_t>(v.data());
  auto a = reinterpret_cast<uintptr_t>(area.data());
  return p >= a && p + v.size() <= a + area.size();
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void ParseOne(const LogFormat& f, std::string_view line, bool keep_query, ParsedRecord* rec) {
  if (!f.Parse(line, keep_query, rec)) return;
  std::string_view scratch(rec->scratch.data(), rec->scratch.size());
  Check(rec->field[0].empty());
  for (int n = 1; n <= 12; ++n) {
    std::string_view v = rec->field[n];
    if (v.empty()) continue;
    Check(f.HasField(n));
    Check(Within(v, line) || Within(v, scratch) || v == "0");
  }
  Check(rec->bytes >= 0);
  if (f.HasField(7)) {
    Check(!rec->field[7].empty());
    for (char c : rec->field[7]) Check(c >= '0' && c <= '9');
    Check((rec->bytes == 0) == (rec->field[7].find_first_not_of('0') == std::string_view::npos));
  }
  Check(rec->field[8] != "-");
  if (!keep_query) Check(rec->field[5].find('?') == std::string_view::npos);
  Check(f.HasTime() || rec->seconds == 0);
  if (f.HasTime()) Check(rec->field[4].size() == 26);

  ParsedRecord again;
  Check(f.Parse(line, keep_query, &again));
  for (int n = 1; n <= 12; ++n) Check(again.field[n] == rec->field[n]);
  Check(again.bytes == rec->bytes && again.seconds == rec->seconds &&
        again.offset_minutes == rec->offset_minutes);
}

struct Formats {
  LogFormat f[3];
  Formats() {
    const char* custom =
        "%v:%p %a %l %u %t \"%r\" %>s %B %O \"%{Referer}i\" \"%{User-Agent}i\" %m %U%q %H %D %T "
        "\"%{X-Forwarded-For}i\" %{Host}i";
    const char* text[3] = {"combined", "common", custom};
    std::string error;
    for (int i = 0; i < 3; ++i) Check(LogFormat::Compile(text[i], &f[i], &error));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Formats formats;  // compiled once, immutable
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ParsedRecord rec;  // shared across lines, as the program shares it
  while (!input.empty()) {
    size_t nl = input.find('\n');
    std::string_view line = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    for (const LogFormat& f : formats.f) {
      ParseOne(f, line, false, &rec);
      ParseOne(f, line, true, &rec);
    }
  }
  return 0;
}
