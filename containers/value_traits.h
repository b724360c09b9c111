// How the containers compare and print the values they hold: numbers
// compare numerically and print in decimal, objects use their own Compare
// and print, and any other pointer prints through PrintPointee (overloaded
// by the type's owner, for example the settings values).
#ifndef BREAKOUT_CONTAINERS_VALUE_TRAITS_H_
#define BREAKOUT_CONTAINERS_VALUE_TRAITS_H_

#include <ostream>
#include <type_traits>

namespace containers_internal {

inline int Normalize(int v) { return (v > 0) - (v < 0); }

template <class T>
int CompareValues(const T& a, const T& b) {
  if constexpr (std::is_arithmetic_v<T> || std::is_pointer_v<T>) {
    return (a > b) - (a < b);
  } else {
    return Normalize(a.Compare(b));
  }
}

template <class T>
std::ostream& PrintValue(std::ostream& out, const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return out << v;
  } else if constexpr (std::is_pointer_v<T>) {
    return PrintPointee(out, v);
  } else {
    return v.print(out);
  }
}

}  // namespace containers_internal

#endif  // BREAKOUT_CONTAINERS_VALUE_TRAITS_H_
