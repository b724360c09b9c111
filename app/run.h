// Run: one invocation of the breakout command, from its parsed options to
// its exit status. It loads the plug-in modules, builds the report
// instances, opens every log before reading any, loads the saved state,
// hands each new record of each log to the instances whose filter accepts
// it (on this thread, in log order), and then writes the report directory
// (or one fragment to `out`) and saves the state.
//
// Every failure prints one line on standard error naming the file or option
// at fault and leaves the state file and the report directory as they were.
#ifndef BREAKOUT_APP_RUN_H_
#define BREAKOUT_APP_RUN_H_

#include <ostream>

#include "app/options.h"
#include "app/status.h"

// Runs the command; `out` is standard output (--list-plugins, --print).
// With exit_when_done, a run that succeeds ends the process itself once
// everything is written and flushed, leaving the memory of its stores to
// the system rather than freeing them piece by piece (builds with
// sanitizers return as usual, so that leaks are still looked for).
int Run(const Options& options, std::ostream& out, bool exit_when_done = false);

#endif  // BREAKOUT_APP_RUN_H_
