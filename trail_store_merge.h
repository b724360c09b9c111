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

#endif  // BREAKOUT_TRAIL_STORE_MERGE_H_
