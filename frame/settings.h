// Reading the host's settings table. A guarded read looks the key up first
// and leaves the table unchanged when it is absent; a present key whose
// value is null counts as absent too.
#ifndef BREAKOUT_FRAME_SETTINGS_H_
#define BREAKOUT_FRAME_SETTINGS_H_

#include <string>
#include <string_view>

#include "host/vtexp.h"

// The value of `key`, or null when the key is absent or has no value.
const VTExp* GuardedSetting(Settings& settings, const char* key);

// Whether `text` is a truth value as the settings are written: 1, true,
// yes, on, 0, false, no, off (any letter case), or empty (false). Checks
// a setting read with VTExp::IsTrue (a SettingKey check).
bool IsTruthText(std::string_view text, std::string* takes);

#endif  // BREAKOUT_FRAME_SETTINGS_H_
