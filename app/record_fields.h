// The access record's fields as the program's parsing passes them on: the
// numbers of AccessFormatPlugin::Field, arrays of kSlots texts indexed by
// them (slot 0 unused), and the one list of the fields whose texts repeat
// from line to line and are shared between records (hashed once, interned).
#ifndef BREAKOUT_APP_RECORD_FIELDS_H_
#define BREAKOUT_APP_RECORD_FIELDS_H_

#include "host/access_format.h"

namespace record_fields {

using Field = AccessFormatPlugin::Field;

// Entries of an array indexed by field number.
constexpr int kSlots = AccessFormatPlugin::kFieldCount + 1;

// The fields of shared texts: the visitor, the URL, the referrer and the
// user agent.
constexpr int kShared[] = {AccessFormatPlugin::kHost, AccessFormatPlugin::kURL,
                           AccessFormatPlugin::kReferrer, AccessFormatPlugin::kAgent};
constexpr int kSharedCount = sizeof kShared / sizeof kShared[0];

constexpr bool IsShared(int n) {
  for (int shared : kShared) {
    if (shared == n) return true;
  }
  return false;
}

}  // namespace record_fields

#endif  // BREAKOUT_APP_RECORD_FIELDS_H_
