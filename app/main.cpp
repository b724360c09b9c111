// The breakout command: reads access logs and writes their reports;
// `breakout merge` adds saved states together.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/merge_command.h"
#include "app/options.h"
#include "app/run.h"
#include "app/version.h"

// Picks one of two commands by the first argument, parses the rest into that command's options,
// and returns its exit status; usage errors go to stderr.
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Only the first argument counts: in `breakout -q merge` the word goes to ParseOptions.
  if (argc > 1 && std::string(argv[1]) == "merge") {
    MergeOptions merge;
    std::string error;
    if (!ParseMergeOptions(argc, argv, 2, &merge, &error)) {
      std::fprintf(stderr, "breakout merge: %s\n", error.c_str());
      return kExitUsage;
    }
    // Answered before RunMerge, which would refuse a bare `merge --help` for naming no OUT.
    if (merge.help) {
      std::fputs(MergeUsageText(), stdout);
      return kExitOk;
    }
    return RunMerge(merge);
  }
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
