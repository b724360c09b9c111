#include "app/record_filter.h"

#include <cstddef>

#include "app/text_util.h"

namespace {

using text::Lower;
using text::Trim;

struct FieldName {
  const char* name;
  int field;
};

const FieldName kFields[] = {
    {"host", AccessFormatPlugin::kHost},         {"user", AccessFormatPlugin::kUser},
    {"url", AccessFormatPlugin::kURL},           {"status", AccessFormatPlugin::kStatus},
    {"referrer", AccessFormatPlugin::kReferrer}, {"agent", AccessFormatPlugin::kAgent},
    {"method", AccessFormatPlugin::kMethod},     {"vhost", AccessFormatPlugin::kVirtualHost},
};

// The field number of `name` (letter case ignored), or 0.
int FieldNumber(std::string_view name) {
  for (const FieldName& f : kFields) {
    std::string_view known(f.name);
    if (known.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = Lower(name[i]) == known[i];
    if (same) return f.field;
  }
  return 0;
}

}  // namespace

RecordFilter* RecordFilter::Compile(std::string_view text, std::string* error) {
  std::string prefix =
      text.empty() ? std::string("filter: ") : "filter " + std::string(text) + ": ";
  if (Trim(text).empty()) {
    *error = prefix + "no terms (expected FIELD=GLOB or FIELD!=GLOB, joined by ',')";
    return nullptr;
  }
  std::vector<Term> terms;
  for (std::string_view term : text::SplitCommas(text)) {
    if (term.empty()) {
      *error = prefix + "empty term (a ',' with nothing beside it)";
      return nullptr;
    }
    size_t eq = term.find('=');
    if (eq == std::string_view::npos) {
      *error = prefix + "term '" + std::string(term) + "' is not FIELD=GLOB or FIELD!=GLOB";
      return nullptr;
    }
    std::string_view name = term.substr(0, eq);
    bool negated = !name.empty() && name.back() == '!';
    if (negated) name.remove_suffix(1);
    name = Trim(name);
    int field = FieldNumber(name);
    if (field == 0) {
      *error = prefix + "unknown field '" + std::string(name) +
               "' (known: host user url status referrer agent method vhost)";
      return nullptr;
    }
    terms.push_back(Term{field, negated, std::string(Trim(term.substr(eq + 1)))});
  }
  RecordFilter* filter = new RecordFilter();
  filter->text_ = String(text);
  filter->terms_ = std::move(terms);
  return filter;
}

String RecordFilter::ToParamStr() const { return text_; }

bool RecordFilter::Accepts(const AccessFormatPlugin& record) const {
  for (const Term& term : terms_) {
    if (GlobMatch(term.glob, record.GetField(term.field).view()) == term.negated) return false;
  }
  return true;
}

// Greedy matching with one resume point: on a mismatch after a '*', that
// '*' takes one more byte and matching resumes behind it. An earlier '*'
// never needs revisiting, since a later one can absorb whatever it would
// have, so the work is at most the glob's length per byte of text.
bool GlobMatch(std::string_view glob, std::string_view text) {
  const size_t kNone = std::string_view::npos;
  size_t g = 0;
  size_t t = 0;
  size_t star = kNone;  // position of the last '*' seen in the glob
  size_t resume = 0;    // text position that '*' has absorbed up to
  while (t < text.size()) {
    if (g < glob.size() && glob[g] == '*') {
      star = g++;
      resume = t;
    } else if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
      ++g;
      ++t;
    } else if (star != kNone) {
      g = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}
