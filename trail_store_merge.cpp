#include "trail_store_merge.h"

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <unordered_map>

#include "util/coding.h"

namespace {

constexpr unsigned char kTagVersion = 0;
constexpr unsigned char kTagInt = 1;
constexpr unsigned char kTagDate = 2;
constexpr unsigned char kTagString = 3;
constexpr unsigned char kTagInt64 = 4;
constexpr size_t kHeader = 5;  // an item's tag and length
constexpr int kVersion = 101;
constexpr int kWideVersion = 201;  // trail counts are 64-bit

// The unsigned little-endian number in the `width` (4 or 8) bytes at p.
uint64_t Little(const char* p, int width) {
  return width == 4 ? coding::DecodeFixed32(p) : coding::DecodeFixed64(p);
}

// Reads the items of a store in place; any item that is not the one
// expected fails this and every later read, as the host's stream does.
class ItemReader {
 public:
  explicit ItemReader(std::string_view bytes) : rest_(bytes) {}

  bool ok() const { return ok_; }
  const char* at() const { return rest_.data(); }

  // The next item's payload, which must carry `tag` (and `length`, unless
  // it is SIZE_MAX).
  std::string_view Item(unsigned char tag, size_t length = SIZE_MAX) {
    if (!ok_ || rest_.size() < kHeader || static_cast<unsigned char>(rest_[0]) != tag)
      return Fail();
    const uint64_t n = Little(rest_.data() + 1, 4);
    if (n > rest_.size() - kHeader || (length != SIZE_MAX && n != length)) return Fail();
    const std::string_view payload = rest_.substr(kHeader, static_cast<size_t>(n));
    rest_.remove_prefix(kHeader + static_cast<size_t>(n));
    return payload;
  }
  int Int(unsigned char tag = kTagInt) {
    const std::string_view v = Item(tag, 4);
    return ok_ ? static_cast<int32_t>(static_cast<uint32_t>(Little(v.data(), 4))) : 0;
  }
  // A count of elements, each at least one item header: 64-bit when wide.
  int64_t Count(bool wide = false) {
    int64_t n = 0;
    if (wide) {
      const std::string_view v = Item(kTagInt64, 8);
      if (ok_) n = static_cast<int64_t>(Little(v.data(), 8));
    } else {
      n = Int();
    }
    if (ok_ && (n < 0 || static_cast<uint64_t>(n) > rest_.size() / kHeader)) Fail();
    return ok_ ? n : 0;
  }
  // Passes over one hit.
  void SkipHit() {
    Item(kTagDate, 12);
    Item(kTagString);
    Item(kTagString);
  }
  // One hit: its time in seconds, as the host's date reads it.
  int64_t Hit() {
    const std::string_view date = Item(kTagDate, 12);
    Item(kTagString);
    Item(kTagString);
    if (!ok_) return 0;
    const int64_t seconds = static_cast<int64_t>(Little(date.data(), 8));
    const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(Little(date.data() + 8, 4)));
    const int64_t kLimit = int64_t{1} << 50;  // beyond it, or a wild offset: the date is 0
    if (seconds > kLimit || seconds < -kLimit || offset < -24 * 60 || offset > 24 * 60) return 0;
    return seconds;
  }
  // One hit: the clock day of its time, as the host's date reads it.
  int64_t HitDay() {
    const std::string_view date = Item(kTagDate, 12);
    Item(kTagString);
    Item(kTagString);
    if (!ok_) return 0;
    int64_t seconds = static_cast<int64_t>(Little(date.data(), 8));
    int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(Little(date.data() + 8, 4)));
    const int64_t kLimit = int64_t{1} << 50;
    if (seconds > kLimit || seconds < -kLimit || offset < -24 * 60 || offset > 24 * 60) {
      seconds = 0;
      offset = 0;
    }
    const int64_t local = seconds + int64_t{offset} * 60;
    return local / 86400 - (local % 86400 < 0);
  }
  bool AtEnd() const { return ok_ && rest_.empty(); }

 private:
  std::string_view Fail() {
    ok_ = false;
    return std::string_view();
  }

  std::string_view rest_;
  bool ok_ = true;
};

// A visitor's trail in one store: its hits' bytes and count.
struct Span {
  size_t store;
  std::string_view hits;
  int64_t count;
};

struct Visitor {
  std::string_view key_item;  // the key's whole item
  std::vector<Span> spans;    // in store order
};

// Skips a trail's hits; false when they cannot be read.
bool SkipHits(ItemReader& r, int64_t count) {
  for (int64_t i = 0; i < count && r.ok(); ++i) r.SkipHit();
  return r.ok();
}

// Adds the trails of one store to the visitors; false when it is damaged
// or of another version.
bool Index(std::string_view store, size_t index, std::vector<Visitor>* visitors,
           std::unordered_map<std::string_view, size_t>* by_key) {
  ItemReader r(store);
  const int version = r.Int(kTagVersion);
  if (!r.ok() || (version != kVersion && version != kWideVersion)) return false;
  const bool wide = version == kWideVersion;
  if (r.Int() != 0) {  // a stored default trail: read, and not kept
    if (!SkipHits(r, r.Count(wide))) return false;
  }
  const int64_t entries = r.Count();
  for (int64_t i = 0; i < entries && r.ok(); ++i) {
    const char* key_start = r.at();
    const std::string_view key = r.Item(kTagString);
    const std::string_view key_item(key_start, static_cast<size_t>(r.at() - key_start));
    const int64_t count = r.Count(wide);
    const char* hits_start = r.at();
    if (!SkipHits(r, count)) return false;
    const Span span{index, std::string_view(hits_start, static_cast<size_t>(r.at() - hits_start)),
                    count};
    const auto found = by_key->emplace(key, visitors->size());
    if (found.second) {
      visitors->push_back(Visitor{key_item, {span}});
      continue;
    }
    std::vector<Span>& spans = (*visitors)[found.first->second].spans;
    if (spans.back().store == index) {
      spans.back() = span;  // a key repeated in one store keeps its later trail
    } else {
      spans.push_back(span);
    }
  }
  return r.ok();
}

void PutItem(std::string* out, unsigned char tag, int value) {
  char b[kHeader + 4] = {static_cast<char>(tag), 4, 0, 0, 0};
  coding::EncodeFixed32(b + kHeader, static_cast<uint32_t>(value));
  out->append(b, sizeof b);
}

// A trail's count, 64-bit in a wide store.
void PutCount(std::string* out, bool wide, int64_t count) {
  if (!wide) {
    PutItem(out, kTagInt, static_cast<int>(count));
    return;
  }
  char b[kHeader + 8] = {static_cast<char>(kTagInt64), 8, 0, 0, 0};
  coding::EncodeFixed64(b + kHeader, static_cast<uint64_t>(count));
  out->append(b, sizeof b);
}

// The hits of several spans joined by time, earlier spans first within a
// second. Hits that come one after another from one span are copied as one
// block.
void JoinHits(const std::vector<Span>& spans, std::string* out) {
  struct Cursor {
    ItemReader reader;
    int64_t left;
    size_t order;     // the span's place: of one second, the lower goes first
    const char* hit;  // the next hit: its bytes up to reader.at(), its time
    int64_t time;
    void Next() {
      hit = reader.at();
      time = reader.Hit();
    }
    bool Before(const Cursor& o) const {
      return time < o.time || (time == o.time && order < o.order);
    }
  };
  std::vector<Cursor> cursors;
  for (const Span& s : spans) {
    if (s.count == 0) continue;
    cursors.push_back(Cursor{ItemReader(s.hits), s.count, cursors.size(), nullptr, 0});
    cursors.back().Next();
  }
  while (!cursors.empty()) {
    size_t best = 0;
    for (size_t i = 1; i < cursors.size(); ++i) {
      if (cursors[i].Before(cursors[best])) best = i;
    }
    const Cursor* rival = nullptr;  // the next best: the run from `best` ends where it goes first
    for (size_t i = 0; i < cursors.size(); ++i) {
      if (i != best && (rival == nullptr || cursors[i].Before(*rival))) rival = &cursors[i];
    }
    Cursor& c = cursors[best];
    const char* run = c.hit;
    do {
      if (--c.left == 0) break;
      c.Next();
    } while (rival == nullptr || c.Before(*rival));
    const char* end = c.left == 0 ? c.reader.at() : c.hit;
    out->append(run, static_cast<size_t>(end - run));
    if (c.left == 0) cursors.erase(cursors.begin() + static_cast<std::ptrdiff_t>(best));
  }
}

// Offers the kernel to back the room a string has reserved with huge
// pages: a store of many megabytes is written once, front to back, and
// takes a fault every 4 KiB otherwise.
void OfferHugePages(std::string* s) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(s->data()) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(s->data()) + s->capacity()) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

size_t MergeTrailStores(const std::vector<std::string_view>& stores, std::string* out) {
  std::vector<Visitor> visitors;
  std::unordered_map<std::string_view, size_t> by_key;
  if (!stores.empty()) {
    // About as many visitors as the first store has, and a few more.
    ItemReader first(stores[0]);
    first.Int(kTagVersion);
    if (first.Int() != 0) SkipHits(first, first.Count());
    const size_t guess = first.ok() ? static_cast<size_t>(first.Count()) : 0;
    by_key.reserve(guess * 2);
    visitors.reserve(guess * 2);
  }
  size_t bytes = 0;
  for (size_t i = 0; i < stores.size(); ++i) {
    if (!Index(stores[i], i, &visitors, &by_key)) return i;
    bytes += stores[i].size();
  }
  // A trail of more hits than 32 bits count makes the sum a wide store.
  bool wide = false;
  for (const Visitor& v : visitors) {
    int64_t count = 0;
    for (const Span& s : v.spans) count += s.count;
    wide |= count > INT32_MAX;
  }
  if (visitors.size() > INT_MAX) return stores.size() - 1;

  out->clear();
  out->reserve(bytes + 64);
  OfferHugePages(out);
  PutItem(out, kTagVersion, wide ? kWideVersion : kVersion);
  PutItem(out, kTagInt, 1);  // the default trail: empty
  PutCount(out, wide, 0);
  PutItem(out, kTagInt, static_cast<int>(visitors.size()));
  for (const Visitor& v : visitors) {
    out->append(v.key_item);
    int64_t count = 0;
    for (const Span& s : v.spans) count += s.count;
    PutCount(out, wide, count);
    if (v.spans.size() == 1) {
      out->append(v.spans[0].hits);
    } else {
      JoinHits(v.spans, out);
    }
  }
  return stores.size();
}

bool TrailStoreDayTotals(std::string_view store, int64_t day, std::vector<std::string_view>* keys,
                         uint64_t* hits) {
  ItemReader r(store);
  const int version = r.Int(kTagVersion);
  if (!r.ok() || (version != kVersion && version != kWideVersion)) return false;
  const bool wide = version == kWideVersion;
  if (r.Int() != 0 && r.Count(wide) != 0) return false;
  const int64_t entries = r.Count();
  std::unordered_map<std::string_view, int64_t> counts;  // key -> hits of its later trail
  counts.reserve(entries > 0 ? static_cast<size_t>(entries) : 0);
  for (int64_t i = 0; i < entries && r.ok(); ++i) {
    const std::string_view key = r.Item(kTagString);
    const int64_t count = r.Count(wide);
    for (int64_t h = 0; h < count && r.ok(); ++h) {
      if (r.HitDay() != day) return false;
    }
    if (!r.ok()) return false;
    counts[key] = count;
  }
  if (!r.AtEnd()) return false;
  keys->clear();
  *hits = 0;
  for (const auto& c : counts) {
    if (c.second <= 0) continue;
    keys->push_back(c.first);
    *hits += static_cast<uint64_t>(c.second);
  }
  return true;
}

DayStoreCursor::DayStoreCursor(std::string_view store) : store_(store) {
  ItemReader r(store);
  const int version = r.Int(kTagVersion);
  if (!r.ok() || (version != kVersion && version != kWideVersion)) return;
  wide_ = version == kWideVersion;
  if (r.Int() != 0 && r.Count(wide_) != 0) return;
  visitors_ = r.Count();
  if (!r.ok()) return;
  at_ = static_cast<size_t>(r.at() - store.data());
  ok_ = true;
}

bool DayStoreCursor::Next(Entry* entry) {
  if (!ok_ || read_ == visitors_) return false;
  ItemReader r(store_.substr(at_));
  entry->begin = at_;
  entry->key = r.Item(kTagString);
  entry->hits = r.Count(wide_);
  ok_ = SkipHits(r, entry->hits);
  if (!ok_) return false;
  at_ = static_cast<size_t>(r.at() - store_.data());
  entry->end = at_;
  ++read_;
  return true;
}

bool DayStoreCursor::AtEnd() const { return ok_ && read_ == visitors_ && at_ == store_.size(); }

bool DayStoreInKeyOrder(std::string_view store, int64_t day,
                        const std::function<void(size_t)>& done) {
  DayStoreCursor cursor(store);
  DayStoreCursor::Entry entry;
  std::string_view last;
  bool first = true;
  size_t told = 0;
  while (cursor.Next(&entry)) {
    if (!first && !(last < entry.key)) return false;
    first = false;
    last = entry.key;
    ItemReader r(store.substr(entry.begin, entry.end - entry.begin));
    r.Item(kTagString);
    r.Count(cursor.wide());
    for (int64_t h = 0; h < entry.hits; ++h)
      if (r.HitDay() != day) return false;
    if (entry.end - told >= (size_t{4} << 20)) {
      done(entry.end);
      told = entry.end;
    }
  }
  return cursor.AtEnd();
}
