// RecordFilter: the filter of a report instance, "FIELD=GLOB" or
// "FIELD!=GLOB" terms joined by ',', all of which must hold. FIELD is one of
// host user url status referrer agent method vhost; GLOB matches the whole
// field, '*' any run of bytes (also none), '?' any one byte, every other byte
// itself. Matching takes time linear in the field times the glob at worst
// and allocates nothing.
#ifndef BREAKOUT_APP_RECORD_FILTER_H_
#define BREAKOUT_APP_RECORD_FILTER_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/filter.h"

class RecordFilter : public Filter {
 public:
  // Compiles `text`; null with "filter TEXT: what is wrong" in *error when
  // a term has no '=' or names an unknown field, or the text is empty. The
  // filter returned holds one reference, which the caller owns.
  static RecordFilter* Compile(std::string_view text, std::string* error);

  // The text as written.
  String ToParamStr() const override;
  bool Accepts(const AccessFormatPlugin& record) const override;

 private:
  struct Term {
    int field;     // AccessFormatPlugin field number
    bool negated;  // "!="
    std::string glob;
  };
  RecordFilter() = default;
  ~RecordFilter() override = default;

  String text_;
  std::vector<Term> terms_;
};

// Whether `glob` matches all of `text` ('*' and '?' as above).
bool GlobMatch(std::string_view glob, std::string_view text);

#endif  // BREAKOUT_APP_RECORD_FILTER_H_
