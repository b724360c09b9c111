// The full name of a report instance: the host's number in decimal, the
// plug-in's name and its filter text, with no separator. The filter text is
// the value of the "Filter" setting when it has one; otherwise the
// plug-in's own filter. "Filter" is read with the index operator, so a
// table that lacked the key holds it (with the table's default) afterwards.
#ifndef BREAKOUT_FRAME_FULL_NAME_H_
#define BREAKOUT_FRAME_FULL_NAME_H_

#include "host/plugin.h"
#include "host/string.h"
#include "host/vtexp.h"

// Replaces `full_name`; changes nothing in `plugin`.
void ComposeFullName(const PagePlugin& plugin, Settings& settings, String& full_name, int number);

#endif  // BREAKOUT_FRAME_FULL_NAME_H_
