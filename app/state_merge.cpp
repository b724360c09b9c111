/*
 * Folds a later state's totals and log marks into those of an earlier one, which the caller passes
 * as the target. AddTotals updates the target field by field and cannot fail. AddMarks first
 * compares the new marks with the held ones, and only then rebuilds the list on the side and moves
 * it in as its last step.
 */
#include "app/state_merge.h"

#include <algorithm>

namespace {

bool SameLog(const LogMark& a, const LogMark& b) {
  return a.head_length == b.head_length && a.head_hash == b.head_hash;
}

// Ranges are half open, so 0..10 and 10..25 touch without sharing. An empty 10..10 shares nothing
// with 0..10, but does count as sharing with 0..20, which surrounds it.
bool ShareBytes(const LogMark& a, const LogMark& b) {
  return a.begin < b.offset && b.begin < a.offset;
}

}  // namespace

void AddTotals(RunTotals* into, const RunTotals& more) {
  if (more.records > 0) {
    // Read before the counts are added below; without records the held times mean nothing and must
    // not win the comparison.
    const bool had = into->records > 0;
    if (!had || more.first_seconds < into->first_seconds) {
      into->first_seconds = more.first_seconds;
      into->first_offset = more.first_offset;
    }
    if (!had || more.last_seconds >= into->last_seconds) {
      into->last_seconds = more.last_seconds;
      into->last_offset = more.last_offset;
    }
  }
  into->lines += more.lines;
  into->records += more.records;
  into->skipped += more.skipped;
}

bool AddMarks(std::vector<LogMark>* into, const std::vector<LogMark>& more, std::string* error) {
  for (const LogMark& m : more) {
    for (const LogMark& held : *into) {
      if (SameLog(m, held) && ShareBytes(m, held)) {
        *error = "bytes " + std::to_string(std::max(m.begin, held.begin)) + ".." +
                 std::to_string(std::min(m.offset, held.offset)) +
                 " of a log were read into an earlier state too (their lines would count twice)";
        return false;
      }
    }
  }
  std::vector<LogMark> all = *into;
  all.insert(all.end(), more.begin(), more.end());
  std::vector<LogMark> out;
  std::vector<bool> taken(all.size(), false);
  for (size_t i = 0; i < all.size(); ++i) {
    if (taken[i]) continue;
    std::vector<LogMark> pieces;
    for (size_t j = i; j < all.size(); ++j) {
      if (!taken[j] && SameLog(all[i], all[j])) {
        pieces.push_back(all[j]);
        taken[j] = true;
      }
    }
    // With equal begins the shorter piece goes first: 10..10 must come before 10..12, or it would
    // no longer touch the joined end at 12.
    std::stable_sort(pieces.begin(), pieces.end(), [](const LogMark& a, const LogMark& b) {
      return a.begin != b.begin ? a.begin < b.begin : a.offset < b.offset;
    });
    out.push_back(pieces[0]);
    for (size_t k = 1; k < pieces.size(); ++k) {
      LogMark& last = out.back();
      if (pieces[k].begin == last.offset) {
        last.offset = pieces[k].offset;
        last.lines += pieces[k].lines;
      } else {
        out.push_back(pieces[k]);
      }
    }
  }
  *into = std::move(out);
  return true;
}
