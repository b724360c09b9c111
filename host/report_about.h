// ReportAbout: what a report plug-in tells the host about itself beside its
// page, so that a host that knows no plug-in's header can check the
// settings given to it, say what its page shows and sum up what it counted.
#ifndef BREAKOUT_HOST_REPORT_ABOUT_H_
#define BREAKOUT_HOST_REPORT_ABOUT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A setting the plug-in reads, named as it reads it (keys compare without
// letter case). `check`, when set, tells whether a value's text is one the
// plug-in understands; when not, it puts what the key takes into *takes
// ("a number of hits (20) or a share of all hits (5%)"). Null: any text.
struct SettingKey {
  const char* name;
  bool (*check)(std::string_view text, std::string* takes);
};

// One figure the report has counted so far, under a name that means the
// same in every plug-in: "hits" (requests counted), "bytes" (bytes sent),
// "visitors" (distinct visitors).
struct ReportTotal {
  const char* name;
  uint64_t value;
};

struct ReportAbout {
  std::vector<SettingKey> settings;  // empty: the plug-in does not say
  std::string shows;                 // one sentence, plain text
  std::vector<ReportTotal> totals;
};

#endif  // BREAKOUT_HOST_REPORT_ABOUT_H_
