// DataPair: a keyed record. Copies are deep; comparison looks at the key
// (first) only, so searching a list of pairs searches by key.
#ifndef BREAKOUT_CONTAINERS_DATA_PAIR_H_
#define BREAKOUT_CONTAINERS_DATA_PAIR_H_

#include <ostream>
#include <utility>

#include "containers/object.h"
#include "containers/value_traits.h"

template <class A, class B>
class DataPair : public Object {
 public:
  DataPair() : first(), second() {}
  DataPair(const A& a, const B& b) : first(a), second(b) {}
  DataPair(A&& a, B&& b) : first(std::move(a)), second(std::move(b)) {}
  DataPair(const DataPair&) = default;
  DataPair(DataPair&&) = default;
  DataPair& operator=(const DataPair&) = default;
  DataPair& operator=(DataPair&&) = default;
  ~DataPair() override = default;

  int Compare(const Object& other) const override {
    return Compare(static_cast<const DataPair&>(other));
  }
  int Compare(const DataPair& other) const {
    return containers_internal::CompareValues(first, other.first);
  }
  std::ostream& print(std::ostream& out) const override {
    containers_internal::PrintValue(out, first);
    out << ":";
    containers_internal::PrintValue(out, second);
    return out << std::endl;
  }

  A first;
  B second;
};

#endif  // BREAKOUT_CONTAINERS_DATA_PAIR_H_
