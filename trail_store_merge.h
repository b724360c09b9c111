// MergeTrailStores: the sum of saved trail stores (version 101, or 201
// with 64-bit trail counts, as DetailedBreakout saves them) worked out on their bytes, without
// building a store: a visitor found in one store keeps its trail's bytes as they are; the hits of a
// visitor found in several are joined by time, a hit going before the next one of an earlier store
// only when it is of an earlier second (so each store's own order stays, and of one second the
// earlier store's hits come first). This is what merging the stores into a DetailedBreakout one
// after the other and saving it gives, visitors aside in another order.
//
// Each store is checked as DetailedBreakout reads it; a store that it would
// refuse is refused here too.
#ifndef BREAKOUT_TRAIL_STORE_MERGE_H_
#define BREAKOUT_TRAIL_STORE_MERGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Writes the sum of `stores` (each a whole saved state: version item
// first) to *out, as version 201 when a trail's hits outgrow a 32-bit
// count, else 101. Returns stores.size() when done, else the index of the
// first store that is damaged or of another version (*out unspecified).
size_t MergeTrailStores(const std::vector<std::string_view>& stores, std::string* out);

// The visitors of a saved store of one day's hits (*keys, those with a hit,
// a key repeated keeping its later trail) and its hits (*hits), read
// without building the store. False when the store is damaged, has
// anything after its trails or a default trail with hits, or holds a hit
// whose clock day is not `day`: a case the caller reads the slow way.
bool TrailStoreDayTotals(std::string_view store, int64_t day, std::vector<std::string_view>* keys,
                         uint64_t* hits);

// A saved store of one day's hits (SaveDay's stream: no default trail),
// read a visitor at a time in place. Damage, another version or a default
// trail with hits make ok() false.
class DayStoreCursor {
 public:
  explicit DayStoreCursor(std::string_view store);
  bool ok() const { return ok_; }
  bool wide() const { return wide_; }
  int64_t visitors() const { return visitors_; }
  // The next visitor: its key, its hits and where its entry (key item to
  // last hit) lies in the store; false at the end or once damaged.
  struct Entry {
    std::string_view key;
    int64_t hits = 0;
    size_t begin = 0, end = 0;
  };
  bool Next(Entry* entry);
  // Every visitor read and nothing after them.
  bool AtEnd() const;

 private:
  std::string_view store_;
  size_t at_ = 0;
  int64_t visitors_ = 0, read_ = 0;
  bool wide_ = false;
  bool ok_ = false;
};

// Whether a day's store can be read a visitor at a time in key order: it
// is undamaged, its keys strictly ascend (as unsigned bytes), every hit is
// of the clock day `day`, and it ends after its trails. `done(offset)` is
// told, now and then, that the bytes before offset were read.
bool DayStoreInKeyOrder(std::string_view store, int64_t day,
                        const std::function<void(size_t)>& done);

#endif  // BREAKOUT_TRAIL_STORE_MERGE_H_
