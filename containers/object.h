// Object: the polymorphic root of every container and value class.
// A subclass orders itself against another object of its own class through
// Compare (negative, zero, positive) and prints itself through print.
#ifndef BREAKOUT_CONTAINERS_OBJECT_H_
#define BREAKOUT_CONTAINERS_OBJECT_H_

#include <ostream>

class Object {
 public:
  virtual ~Object() = default;
  // The argument is an object of the receiver's own class.
  virtual int Compare(const Object& other) const = 0;
  virtual std::ostream& print(std::ostream& out) const = 0;

 protected:
  Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;
};

#endif  // BREAKOUT_CONTAINERS_OBJECT_H_
