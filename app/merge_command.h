// The `breakout merge` command: adds saved states together, in the order
// given, into a new state file. Each instance's data, from every state at
// once, is added by a fresh instance of its plug-in made through the
// registry (Plugin::MergeStates); an instance found in only some states is
// taken as it is; the marks of what each state read and the run totals are
// added (app/state_merge.h). It holds every state read and the sum at once.
//
// Any input that cannot be used (unreadable, corrupt, of an unknown
// version, an instance name of different plug-ins, the same bytes of a log
// read twice) stops it with one line naming the file, before OUT is
// touched; OUT is written atomically, as every state is, and held alone
// (app/run_lock.h) from before the inputs are read until it is written.
#ifndef BREAKOUT_APP_MERGE_COMMAND_H_
#define BREAKOUT_APP_MERGE_COMMAND_H_

#include <string>
#include <vector>

struct MergeOptions {
  std::string out;                  // -s OUT
  std::vector<std::string> inputs;  // STATE..., in order
  std::string plugin_dir;           // empty: next to the program
  bool quiet = false;
  bool no_wait = false;  // fail at once when another run holds OUT
  bool help = false;
};

// Fills *out from the arguments after "merge" (argv[first..argc)); false
// with *error set on a usage error.
bool ParseMergeOptions(int argc, const char* const* argv, int first, MergeOptions* out,
                       std::string* error);

// The usage text of `breakout merge --help`.
const char* MergeUsageText();

// Runs the command; returns the exit status (app/run.h).
int RunMerge(const MergeOptions& options);

#endif  // BREAKOUT_APP_MERGE_COMMAND_H_
