// Filter: decides which records reach a report instance. It is shared and
// counted: whoever keeps one holds a reference and gives it back with
// DeleteRef; the last DeleteRef destroys it. FilterHandle is the reference a
// page plug-in holds; without a filter its paramText stands for one.
#ifndef BREAKOUT_HOST_FILTER_H_
#define BREAKOUT_HOST_FILTER_H_

#include <ostream>

#include "containers/object.h"
#include "host/access_format.h"
#include "host/string.h"

class Filter {
 public:
  Filter() = default;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  virtual String ToParamStr() const = 0;
  virtual bool Accepts(const AccessFormatPlugin& record) const = 0;
  void AddRef() { ++refs_; }
  void DeleteRef() {
    if (--refs_ == 0) delete this;
  }

 protected:
  virtual ~Filter() = default;

 private:
  int refs_ = 1;
};

class FilterHandle : public Object {
 public:
  FilterHandle() : filter(nullptr) {}
  FilterHandle(const FilterHandle&) = delete;
  FilterHandle& operator=(const FilterHandle&) = delete;
  ~FilterHandle() override {
    if (filter) filter->DeleteRef();
  }
  // Takes over one reference the caller holds (null clears the handle).
  void Reset(Filter* f) {
    if (filter) filter->DeleteRef();
    filter = f;
  }
  String ToParamStr() const { return filter ? filter->ToParamStr() : paramText; }
  int Compare(const Object& other) const override {
    return ToParamStr().Compare(static_cast<const FilterHandle&>(other).ToParamStr());
  }
  std::ostream& print(std::ostream& out) const override {
    return out << "Filter: " << ToParamStr() << std::endl;
  }

  Filter* filter;
  String paramText;
};

#endif  // BREAKOUT_HOST_FILTER_H_
