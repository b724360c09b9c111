// Feeds arbitrary text to the config parser, each line of it to the
// filter compiler and the --set parser, and a split of it to GlobMatch,
// which is checked against a plain table-filling matcher.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/record_filter.h"
#include "frame/test_host.h"

namespace {

// A record whose field i holds the first 3 * i bytes of the text.
test_host::TestAccess Record(std::string_view text) {
  test_host::TestAccess record;
  for (int i = 1; i <= AccessFormatPlugin::kFieldCount; ++i) {
    record.SetField(i, String(text.substr(0, static_cast<size_t>(i) * 3)));
  }
  return record;
}

// match[i][j]: glob[i..] matches text[j..].
bool ReferenceMatch(std::string_view glob, std::string_view text) {
  const size_t w = text.size() + 1;
  std::vector<char> match((glob.size() + 1) * w, 0);
  match[glob.size() * w + text.size()] = 1;
  for (size_t i = glob.size(); i-- > 0;) {
    for (size_t j = w; j-- > 0;) {
      bool m;
      if (glob[i] == '*') {
        m = match[(i + 1) * w + j] || (j < text.size() && match[i * w + j + 1]);
      } else {
        m = j < text.size() && (glob[i] == '?' || glob[i] == text[j]) && match[(i + 1) * w + j + 1];
      }
      match[i * w + j] = m;
    }
  }
  return match[0];
}

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Config config;
  std::string error;
  if (ParseConfig(text, "f.conf", &config, &error)) {
    for (const InstanceSection& s : config.sections) {
      Check(!s.name.empty() && !s.plugin.empty() && s.line >= 1);
      Check(!s.is_default || s.plugin == s.name);
    }
  } else {
    Check(error.rfind("f.conf:", 0) == 0 && error.find('\n') == std::string::npos);
  }

  const test_host::TestAccess record = Record(text);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    RecordFilter* filter = RecordFilter::Compile(line, &error);
    if (filter) {
      Check(filter->ToParamStr().view() == line);
      filter->Accepts(record);
      filter->DeleteRef();
    } else {
      Check(error.rfind("filter", 0) == 0 && error.find('\n') == std::string::npos);
    }
    SetOption set;
    if (ParseSetOption(line, &set, &error)) Check(!set.key.empty());
  }

  // Glob before the first NUL (or the first half), text after it.
  size_t split = text.find('\0');
  std::string_view glob =
      split == std::string_view::npos ? text.substr(0, size / 2) : text.substr(0, split);
  std::string_view subject =
      split == std::string_view::npos ? text.substr(size / 2) : text.substr(split + 1);
  bool matched = GlobMatch(glob, subject);
  if (glob.size() * subject.size() <= (1u << 20)) Check(matched == ReferenceMatch(glob, subject));
  return 0;
}
