/*
 * Reads a settings value as a yes-or-no answer or as printable text, with a null pointer handled
 * before any virtual call.
 */
#include "host/vtexp.h"

int VTExp::IsTrue(const VTExp* value) {
  if (!value) return 0;
  CSString text(value->AsString());
  return text.Compare(String("1")) == 0 || text.Compare(String("true")) == 0 ||
         text.Compare(String("yes")) == 0 || text.Compare(String("on")) == 0;
}

std::ostream& PrintPointee(std::ostream& out, const VTExp* value) {
  if (!value) return out << "(null VTExp)";
  return out << value->AsString();
}
