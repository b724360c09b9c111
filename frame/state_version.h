// The version item that starts every plug-in's saved state, and what a
// plug-in says when it is handed a state of a version it cannot read.
#ifndef BREAKOUT_FRAME_STATE_VERSION_H_
#define BREAKOUT_FRAME_STATE_VERSION_H_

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

#endif  // BREAKOUT_FRAME_STATE_VERSION_H_
