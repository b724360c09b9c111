// What the report plug-ins share about their saved state: the version item
// that starts it, what a plug-in says when it is handed a state of a
// version it cannot read, and merging states one after another.
#ifndef BREAKOUT_FRAME_PLUGIN_STATE_H_
#define BREAKOUT_FRAME_PLUGIN_STATE_H_

#include <cstddef>
#include <functional>
#include <vector>

#include "host/plugin.h"
#include "host/serialize.h"
#include "host/string.h"

// Writes `version` as the state's first item.
void WriteStateVersion(Serialize& s, int version);
// The version item at the stream's position; 0 (and the stream failed)
// when there is none.
int ReadStateVersion(Serialize& s);
// Tells on standard output that the state of `plugin_name` is of another
// version and is dropped; the plug-in then starts from an empty state.
void SayStateVersionUnreadable(const String& plugin_name);

// Merges `states` in turn into `plugin`, emptied first, with merge_one
// (false for a state it cannot take), saves the sum into `out` and empties
// the plug-in again. Returns how many states were merged: all of them, or
// the index of the first that could not be.
size_t MergeInTurn(Plugin& plugin, std::vector<Serialize>& states, Serialize& out,
                   const std::function<bool(Serialize&)>& merge_one);

#endif  // BREAKOUT_FRAME_PLUGIN_STATE_H_
