// VTExp: one settings value. AsString gives its text; IsTrue is true for
// "1", "true", "yes" and "on" in any letter case, false for anything else
// and for a missing (null) value. TextValue is the host's plain text value.
#ifndef BREAKOUT_HOST_VTEXP_H_
#define BREAKOUT_HOST_VTEXP_H_

#include <ostream>

#include "containers/data_pair.h"
#include "containers/hash_table.h"
#include "host/string.h"

class VTExp {
 public:
  virtual ~VTExp() = default;
  virtual String AsString() const = 0;
  static int IsTrue(const VTExp* value);
};

class TextValue : public VTExp {
 public:
  explicit TextValue(const String& text) : text_(text) {}
  String AsString() const override { return text_; }

 private:
  String text_;
};

// How a settings pair prints its value pointer.
std::ostream& PrintPointee(std::ostream& out, const VTExp* value);

// The settings table handed to every plug-in.
typedef Table<CSString, VTExp*> Settings;

#endif  // BREAKOUT_HOST_VTEXP_H_
