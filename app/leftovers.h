// Leftovers: temporary files and directories that a run killed part way
// left behind (a state file's ".NAME.tmp.PID", a report's staging
// directory). Each is named with the id of the process that made it; one
// whose process is gone is removed by the next run that writes there.
#ifndef BREAKOUT_APP_LEFTOVERS_H_
#define BREAKOUT_APP_LEFTOVERS_H_

#include <string>

// Removes every entry of `dir` named `prefix` + PID + anything, where PID
// is a process id other than this one's and no process has it now. A
// directory is removed with what it holds (two levels at most, as a report
// has); symbolic links are removed, never followed. Best effort: failures
// are ignored.
void RemoveLeftovers(const std::string& dir, const std::string& prefix);

// Removes `path`: a file or link at once, a directory after its entries,
// down to `depth` more levels. Best effort, as above.
void RemovePath(const std::string& path, int depth);

#endif  // BREAKOUT_APP_LEFTOVERS_H_
