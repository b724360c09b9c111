// The breakout command: reads access logs and writes their reports.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/options.h"
#include "app/run.h"
#include "app/version.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "breakout: %s\n", error.c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(UsageText(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::printf("breakout %s\n", BreakoutVersion());
    return kExitOk;
  }
  return Run(options, std::cout, /*exit_when_done=*/true);
}
