// Adding saved states together: what each state read of the logs and the
// run totals. The instances' own data is added by their plug-ins
// (Plugin::MergeStates); `breakout merge` (app/merge_command.h) does both.
//
// Both additions are associative, so any tree of merges over the same
// states in the same order gives the same totals and marks.
#ifndef BREAKOUT_APP_STATE_MERGE_H_
#define BREAKOUT_APP_STATE_MERGE_H_

#include <string>
#include <vector>

#include "app/state_file.h"

// Adds the totals of a later state: lines, records and skipped lines add
// up; the first time is the earlier one (the first state's of two equal
// ones), the last time the later one (the later state's of two equal ones),
// as one run over both states' logs in turn keeps them.
void AddTotals(RunTotals* into, const RunTotals& more);

// Adds the marks of a later state to `into`. Marks of one log (the same
// head) whose pieces touch are joined into one, their lines added, so
// that the pieces of a log read by shards become the mark of the whole of
// it. Marks are kept in the order their logs were first seen, a log's
// pieces in byte order. False, with *error saying which bytes, when a mark
// of `more` shares bytes with one of `into`: those lines were read by both
// and would count twice; `into` is then unchanged.
bool AddMarks(std::vector<LogMark>* into, const std::vector<LogMark>& more, std::string* error);

#endif  // BREAKOUT_APP_STATE_MERGE_H_
