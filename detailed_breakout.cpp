#include "detailed_breakout.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "breakout_renderer.h"
#include "containers/serialization.h"
#include "frame/full_name.h"
#include "frame/plugin_state.h"
#include "frame/settings.h"
#include "hit_time_text.h"
#include "host/html.h"
#include "host/text_interner.h"
#include "ordered_work.h"
#include "page_buffer.h"
#include "parallel_page.h"
#include "trail_store_merge.h"
#include "util/coding.h"

namespace {

// Hits of this state version carry no referrer.
constexpr int kReferrerlessVersion = 100;
// A store with a trail of more hits than an int counts is saved in this
// version: version 101 with 64-bit trail counts.
constexpr int kWideCountVersion = 201;
constexpr int kMaxDepth = BreakoutRenderer::kMaxDepth;
// Visitors are made into pages in runs of about this many hits.
constexpr size_t kHitsPerPiece = 2048;
// A day's visitors are drawn in runs of about a 32nd of what each drawing
// thread has of the day, of this many hits at least and at most: a large
// day in runs large enough to keep the threads busy, a small one (what a
// rerun draws) in runs that hold little at a time.
constexpr size_t kFewestHitsPerDayPiece = 512;
constexpr size_t kMostHitsPerDayPiece = 2048;

// The hits of a run of a day of `hits` hits.
size_t HitsPerPiece(size_t hits) {
  const size_t threads = static_cast<size_t>(ParallelPage::DefaultThreads());
  return std::clamp(hits / (threads * 32), kFewestHitsPerDayPiece, kMostHitsPerDayPiece);
}

// The bytes of drawn tables a day's pages hold in flight, on every drawing
// thread and in the pages waiting to be written, about, when drawn in the
// largest runs; smaller runs, in proportion.
constexpr size_t kDrawnInFlight = size_t{32} << 20;
size_t DrawnInFlight(size_t per_piece) {
  return kDrawnInFlight / kMostHitsPerDayPiece * per_piece;
}
// A day grown from its saved hits is read and drawn in windows of whole
// visitors of about this many hits.
constexpr size_t kGrowWindowHits = 8192;
// A saved day read through is let go of a piece of this many bytes at a
// time.
constexpr size_t kGrowReadAhead = size_t{4} << 20;
// Within a run, the trails of about this many hits are gathered at a time,
// so that their nodes are still in the cache when their rows are written.
constexpr size_t kHitsPerGather = 256;
// Threads that write the trail pages while the next ones are made.
constexpr int kPageWriters = 4;

typedef LinkedList<DataPair<Date, String> > ReferrerlessTrail;

// Texts read from a state are handed out through an interner of this many
// slots, so that equal texts share one representation, as the texts of
// recorded hits do.
constexpr int kStateTextSlotBits = 14;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// <a href='target'>label</a>, the target kept only when it is a safe link.
void AppendLink(std::string* out, std::string_view target, std::string_view label) {
  out->append("<a href='");
  if (html::IsSafeLinkTarget(target)) {
    html::AppendEscaped(out, target);
  } else {
    out->push_back('#');
  }
  out->append("'>");
  html::AppendEscaped(out, label);
  out->append("</a>");
}

// The directory rows of the part of `whole` after its first `start` bytes
// (start is 0 or just after a '/'): emit(depth, path, label) for every '/'
// there, path being whole up to and with that '/'. The scheme pieces
// "http:/" and "http://" make no row. Depths count up from `depth`; rows
// deeper than the renderer can draw end the walk. A row that would stand
// at depth `fold` while more than one directory is left stands for all of
// them: its label is the rest of the directories, its path the deepest.
// Returns where the consumed part ends: just after the last '/' (start
// when there is none). The '/' of a query ('?' on) make no rows, and
// "https:/" and "https://" none either.
template <class Emit>
size_t ExplodeDirectories(std::string_view whole, size_t start, int depth, int fold, Emit&& emit) {
  whole = BreakoutRenderer::URLPath(whole);  // a query's '/' make no directories
  size_t from = start;
  for (;;) {
    const size_t slash = whole.find('/', from);
    if (slash == std::string_view::npos) break;
    std::string_view piece = whole.substr(from, slash + 1 - from);
    const size_t piece_from = from;
    from = slash + 1;
    std::string_view path = whole.substr(0, from);
    if (path == "http://" || path == "http:/" || path == "https://" || path == "https:/") {
      continue;  // the scheme makes no row
    }
    if (depth > kMaxDepth) {
      // Every later row is deeper still: consume the rest without making them.
      from = whole.rfind('/') + 1;
      break;
    }
    if (depth == fold && whole.find('/', from) != std::string_view::npos) {
      from = whole.rfind('/') + 1;
      path = whole.substr(0, from);
      piece = whole.substr(piece_from, from - piece_from);
      emit(depth, path, piece.substr(0, piece.size() - 1));
      break;
    }
    emit(depth, path, piece.size() == 1 ? piece : piece.substr(0, piece.size() - 1));
    ++depth;
  }
  return from;
}

// Where the directory rows of `directory` (ending in '/') that stand above
// its folded row end: just after the '/' of its row at depth fold - 1. Only
// for a directory deeper than fold + 1 levels.
size_t FoldStart(std::string_view directory, int fold) {
  size_t at = 0;
  ExplodeDirectories(directory, 0, 0, fold,
                     [&at, fold](int d, std::string_view path, std::string_view) {
                       if (d < fold) at = path.size();
                     });
  return at;
}

// Walks a trail, given as its nodes in order, in the order of its outline:
// visit.Directory(depth, path, label) for a directory row, visit.Hit(depth,
// hit, file) for a hit that is not too deep to draw. Paths and labels are
// views into the trail's URLs.
template <class Visit>
void WalkTrail(const TrailNode* const* nodes, size_t count, Visit& visit) {
  constexpr int kFold = DetailedBreakout::kFoldDepth;
  std::string_view last_directory;  // empty or ending in '/'
  std::string_view last_file;
  int last_depth = 0;
  size_t last_fold = 0;  // where last_directory's folded row starts; 0: not folded

  for (size_t i = 0; i < count; ++i) {
    if (i + 4 < count) {
      // The texts of a hit a little ahead start loading now.
      __builtin_prefetch(nodes[i + 4]->data.second.first.c_str());
      __builtin_prefetch(nodes[i + 4]->data.second.second.c_str());
    }
    const TrailNode* n = nodes[i];
    const std::string_view url = n->data.second.first.view();
    const size_t slash = BreakoutRenderer::URLPath(url).rfind('/');
    std::string_view file = slash == std::string_view::npos ? url : url.substr(slash + 1);
    const std::string_view directory =
        slash == std::string_view::npos ? std::string_view() : url.substr(0, slash + 1);
    if (url.size() == 1) file = "/";
    int depth = BreakoutRenderer::URLDepth(url);
    size_t fold = 0;
    if (depth > kFold + 1) {
      // Its directories below kFold levels make one row, its hit stands under it.
      fold = FoldStart(directory, kFold);
      depth = kFold + 1;
    }

    if (directory != last_directory) {
      if (last_fold != 0) {
        // A folded row is left as a whole.
        last_directory = last_directory.substr(0, last_fold);
        last_depth = kFold;
      }
      if (!StartsWith(directory, last_directory)) {
        // Climb to the nearest enclosing directory that the new one shares.
        size_t q =
            last_directory.rfind('/', last_directory.size() >= 2 ? last_directory.size() - 2 : 0);
        while (q != std::string_view::npos && !StartsWith(directory, last_directory)) {
          last_directory = last_directory.substr(0, q + 1);
          --last_depth;
          q = q == 0 ? std::string_view::npos : last_directory.rfind('/', q - 1);
        }
        if (!StartsWith(directory, last_directory)) {
          // Nothing in common (a path after an absolute URL, or the reverse):
          // start over as for a new visitor.
          last_directory = std::string_view();
          last_depth = 0;
        }
      }
      if (fold != 0 && last_directory.size() > fold) {
        // The new folded row takes the place of the rows below kFold levels.
        last_directory = directory.substr(0, fold);
        last_depth = kFold;
      }
      // Now directory begins with last_directory and is longer.
      if (last_depth < depth) {
        const std::string_view new_part = directory.substr(last_directory.size());
        const bool entered_previous_file = new_part.size() == last_file.size() + 1 &&
                                           StartsWith(new_part, last_file) &&
                                           new_part.back() == '/';
        if (!entered_previous_file) {
          ExplodeDirectories(directory, last_directory.size(), last_depth, kFold,
                             [&visit](int d, std::string_view path, std::string_view label) {
                               visit.Directory(d, path, label);
                             });
        }
      }
      last_directory = directory;
      last_depth = depth;
      last_fold = fold;
    }

    if (depth <= kMaxDepth) visit.Hit(depth, n->data, file);
    last_file = file;
  }
}

// The nodes of the trails of visitors[begin, end), each trail's in order:
// visitor i's are nodes[start[i - begin], start[i - begin + 1]). A trail's
// nodes lie scattered among everyone else's, so several trails are walked
// at once: their next nodes load side by side rather than one by one.
struct GatheredTrails {
  void Gather(const std::vector<const DetailedBreakout::Entry*>& visitors, size_t begin,
              size_t end);

  std::vector<const TrailNode*> nodes;
  std::vector<size_t> start;
};

void GatheredTrails::Gather(const std::vector<const DetailedBreakout::Entry*>& visitors,
                            size_t begin, size_t end) {
  const size_t n = end - begin;
  start.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    start[i + 1] =
        start[i] + static_cast<size_t>(std::max<int64_t>(visitors[begin + i]->second.count, 0));
  }
  nodes.assign(start[n], nullptr);

  struct Cursor {
    const TrailNode* node;
    size_t at, end, visitor;
  };
  constexpr size_t kWalks = 16;
  Cursor walks[kWalks];
  size_t live = 0, next = 0;
  std::vector<size_t> odd;  // visitors whose count is not their number of nodes
  auto refill = [&] {
    while (live < kWalks && next < n) {
      const HitTrail& trail = visitors[begin + next]->second;
      if (trail.head != nullptr && start[next] < start[next + 1]) {
        walks[live++] = Cursor{trail.head, start[next], start[next + 1], next};
      } else if (trail.head != nullptr || start[next] < start[next + 1]) {
        odd.push_back(next);
      }
      ++next;
    }
  };
  refill();
  while (live > 0) {
    for (size_t w = 0; w < live;) {
      Cursor& c = walks[w];
      nodes[c.at++] = c.node;
      c.node = c.node->next;
      if (c.at < c.end && c.node != nullptr) {
        ++w;
        continue;
      }
      if (c.at != c.end || c.node != nullptr) odd.push_back(c.visitor);
      walks[w] = walks[--live];
    }
    refill();
  }
  if (odd.empty()) return;
  // A trail whose count disagrees with its nodes: its nodes as they are,
  // placed after everyone else's.
  std::sort(odd.begin(), odd.end());
  std::vector<size_t> first(n), count(n);
  for (size_t i = 0; i < n; ++i) {
    first[i] = start[i];
    count[i] = start[i + 1] - start[i];
  }
  for (size_t i : odd) {
    first[i] = nodes.size();
    for (const TrailNode* node = visitors[begin + i]->second.head; node; node = node->next) {
      nodes.push_back(node);
    }
    count[i] = nodes.size() - first[i];
  }
  // Back into visitor order.
  std::vector<const TrailNode*> ordered;
  ordered.reserve(nodes.size());
  for (size_t i = 0; i < n; ++i) {
    start[i] = ordered.size();
    ordered.insert(ordered.end(), nodes.begin() + static_cast<std::ptrdiff_t>(first[i]),
                   nodes.begin() + static_cast<std::ptrdiff_t>(first[i] + count[i]));
  }
  start[n] = ordered.size();
  nodes.swap(ordered);
}

// Starts loading the nodes of a run of hits, then their texts, all side by
// side: a day's nodes were gathered a while before they are drawn, so they
// are no longer in the cache.
void WarmNodes(const TrailNode* const* nodes, size_t count) {
  for (size_t i = 0; i < count; ++i) __builtin_prefetch(nodes[i]);
  for (size_t i = 0; i < count; ++i) {
    __builtin_prefetch(nodes[i]->data.second.first.c_str());
    __builtin_prefetch(nodes[i]->data.second.second.c_str());
  }
}

// The first walk over a trail: the depth of every row and, for a trail of
// at most kRowsKeptFor hits, the rows themselves, to be written without a
// second walk once every depth is known. A longer trail is walked again
// instead, so that what is kept stays small.
struct OutlineRow {
  const DetailedBreakout::Hit* hit;  // null for a directory row
  std::string_view path;             // a directory's path, or the hit's file
  std::string_view label;            // a directory's label
};
struct RowRecorder {
  void Directory(int depth, std::string_view path, std::string_view label) {
    depths->push_back(depth);
    if (keep_rows) rows->push_back(OutlineRow{nullptr, path, label});
  }
  void Hit(int depth, const DetailedBreakout::Hit& hit, std::string_view file) {
    depths->push_back(depth);
    if (keep_rows) rows->push_back(OutlineRow{&hit, file, std::string_view()});
  }

  std::vector<int>* depths;
  std::vector<OutlineRow>* rows;
  bool keep_rows = true;
};

// Writes the rows.
struct RowWriter {
  void Directory(int depth, std::string_view path, std::string_view label) {
    table.StartRow(depth);
    page.AppendLink(path, label);
    table.EndRow();
  }
  void Hit(int depth, const DetailedBreakout::Hit& hit, std::string_view file) {
    table.StartRow(depth);
    page.AppendLink(hit.second.first.view(), file);
    table.NextCell();
    time.Append(page, hit.first);
    if (show_referrer) {
      table.NextCell();
      const std::string_view referrer = hit.second.second.view();
      if (!referrer.empty()) page.AppendLink(referrer, referrer);
    }
    table.EndRow();
  }

  PageBuffer& page;
  BreakoutTable& table;
  HitTimeText& time;
  const bool show_referrer;
};

// Reads a trail record (the count, 64-bit when wide, then time, URL and
// referrer of each hit) into a trail of `arena`, each hit's node from
// arena_of(time) (or `arena` when that is null), equal texts shared through
// `texts`; false when the stream fails.
template <class ArenaOf>
bool ReadTrail(Serialize& stream, HitArena* arena, ArenaOf&& arena_of, TextInterner& texts,
               bool wide, HitTrail* trail) {
  using containers_internal::ReadItems;
  *trail = HitTrail(arena);
  int64_t n = 0;
  if (wide) {
    ReadItems(stream, &n);
    if (!stream.Failed() &&
        (n < 0 || static_cast<uint64_t>(n) > stream.Remaining() / Serialize::kItemHeader)) {
      stream.Fail();
    }
  } else {
    int narrow = 0;
    containers_internal::ReadCount(stream, &narrow);
    n = narrow;
  }
  if (stream.Failed()) return false;
  Date time;
  std::string_view url, referrer;  // read as a String's item, not copied unless new
  for (int64_t i = 0; i < n; ++i) {
    ReadItems(stream, &time);
    stream.ReadVariable(Serialize::kTagString, &url);
    stream.ReadVariable(Serialize::kTagString, &referrer);
    if (stream.Failed()) return false;
    const String shared_url = texts.Intern(url);  // a later Intern may reuse its slot
    HitArena* node_arena = arena_of(time);
    trail->Append(node_arena ? node_arena : arena, time, shared_url, texts.Intern(referrer));
  }
  return true;
}

// Reads a version 101 store into the empty `trails` as the containers'
// table reader would (containers/serialization.h): a stored default replaces
// the default, a repeated key keeps its later trail. False when the stream
// fails. The default trail's hits are nodes of `arena`, the others' of
// arena_of(time).
template <class ArenaOf>
bool ReadStore(Serialize& stream, HitArena* arena, ArenaOf&& arena_of, bool wide,
               DetailedBreakout::TrailTable* trails) {
  using containers_internal::ReadItems;
  TextInterner texts(kStateTextSlotBits);
  int has_default = 0;
  ReadItems(stream, &has_default);
  if (stream.Failed()) return false;
  if (has_default) {
    HitTrail value;
    if (!ReadTrail(
            stream, arena, [](const Date&) { return nullptr; }, texts, wide, &value))
      return false;
    trails->hasDefault = 1;
    trails->defaultValue = std::move(value);
  }
  int n = 0;
  if (!containers_internal::ReadCount(stream, &n)) return false;
  for (int i = 0; i < n; ++i) {
    String key;
    ReadItems(stream, &key);
    HitTrail value;
    if (!ReadTrail(stream, arena, arena_of, texts, wide, &value)) return false;
    trails->Set(key, std::move(value));
  }
  return true;
}

// Writes the hits from `head` on for which keep(hit) is true as a trail
// record.
template <class Keep>
void WriteTrail(Serialize& stream, const TrailNode* head, int64_t count, bool wide, Keep&& keep) {
  using containers_internal::WriteItems;
  if (wide) {
    WriteItems(stream, count);
  } else {
    WriteItems(stream, static_cast<int>(count));
  }
  for (const TrailNode* n = head; n; n = n->next) {
    if (!keep(n->data)) continue;
    WriteItems(stream, n->data.first);
    WriteItems(stream, n->data.second.first);
    WriteItems(stream, n->data.second.second);
  }
}

template <class Keep>
void WriteTrail(Serialize& stream, const HitTrail& trail, int64_t count, bool wide, Keep&& keep) {
  WriteTrail(stream, trail.head, count, wide, keep);
}

// Unlinks the hits of `day` from each of trails[0, n) into a chain of their
// own from heads[i], in order; counts[i] is how many. A trail's nodes lie
// scattered among everyone else's, so several trails are walked at once:
// their next nodes load side by side rather than one by one.
void TakeHits(HitTrail* const* trails, size_t n, int64_t day, TrailNode** heads, int64_t* counts) {
  struct Walk {
    size_t i;
    TrailNode** link;  // where the trail's next node is linked from
    TrailNode** out;   // where the next node taken is linked
    TrailNode* last;   // the last node kept
  };
  constexpr size_t kWalks = 16;
  Walk walks[kWalks];
  size_t live = 0, next = 0;
  while (live > 0 || next < n) {
    while (live < kWalks && next < n) {
      heads[next] = nullptr;
      counts[next] = 0;
      walks[live++] = Walk{next, &trails[next]->head, &heads[next], nullptr};
      ++next;
    }
    for (size_t w = 0; w < live;) {
      Walk& c = walks[w];
      TrailNode* node = *c.link;
      if (node == nullptr) {
        *c.out = nullptr;
        trails[c.i]->tail = c.last;
        trails[c.i]->count -= counts[c.i];
        walks[w] = walks[--live];
        continue;
      }
      if (node->next != nullptr) __builtin_prefetch(node->next);
      if (node->data.first.ClockDay() == day) {
        *c.link = node->next;
        *c.out = node;
        c.out = &node->next;
        ++counts[c.i];
      } else {
        c.last = node;
        c.link = &node->next;
      }
      ++w;
    }
  }
}

// A key's first sixteen bytes as two numbers, big-endian and zero-padded:
// keys whose heads differ are in the order of their heads, as
// String::Compare orders keys (bytes as unsigned); keys of one head need
// the whole keys, which lie elsewhere in memory.
struct KeyHead {
  uint64_t high = 0, low = 0;

  KeyHead() = default;
  explicit KeyHead(std::string_view key) {
    unsigned char head[16] = {};
    if (!key.empty()) std::memcpy(head, key.data(), std::min<size_t>(key.size(), sizeof head));
    for (int i = 0; i < 8; ++i) {
      high = high << 8 | head[i];
      low = low << 8 | head[8 + i];
    }
  }
  bool operator==(const KeyHead& o) const { return high == o.high && low == o.low; }
  bool operator<(const KeyHead& o) const { return high != o.high ? high < o.high : low < o.low; }
};

// Puts `items` in the order of their keys, key_of(item) (a String), as
// String::Compare orders them: by their heads, held beside them, and only
// where those are the same by the whole keys. Keys are unique.
template <class T, class KeyOf>
void SortByKey(std::vector<T>* items, KeyOf&& key_of) {
  struct Keyed {
    KeyHead head;
    T item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items->size());
  for (T& item : *items) keyed.push_back(Keyed{KeyHead(key_of(item).view()), std::move(item)});
  std::sort(keyed.begin(), keyed.end(), [&key_of](const Keyed& a, const Keyed& b) {
    if (!(a.head == b.head)) return a.head < b.head;
    return key_of(a.item).Compare(key_of(b.item)) < 0;
  });
  for (size_t i = 0; i < keyed.size(); ++i) (*items)[i] = std::move(keyed[i].item);
}

// A day's hits out of the store: its arena, and each visitor's chain of
// hits that day, in the order of the store's table.
class TakenHits : public Plugin::TakenDay {
 public:
  struct Visitor {
    String key;
    const TrailNode* head;
    int64_t count;
  };
  TakenHits(int version, int wide_version) : version_(version), wide_version_(wide_version) {}

  // The layout of DetailedBreakout::SaveDay.
  void Save(Serialize& stream) const override {
    using containers_internal::WriteItems;
    auto all = [](const TrailHit&) { return true; };
    bool wide = false;
    for (const Visitor& v : visitors) wide = wide || v.count > INT32_MAX;
    WriteStateVersion(stream, wide ? wide_version_ : version_);
    WriteItems(stream, 0);
    WriteItems(stream, static_cast<int>(visitors.size()));
    // In key order, as SaveDay writes them.
    std::vector<const Visitor*> order;
    order.reserve(visitors.size());
    for (const Visitor& v : visitors) order.push_back(&v);
    SortByKey(&order, [](const Visitor* v) -> const String& { return v->key; });
    for (const Visitor* v : order) {
      if (stream.Failed()) return;  // nothing more would be kept
      WriteItems(stream, v->key);
      WriteTrail(stream, v->head, v->count, wide, all);
    }
  }

  std::unique_ptr<HitArena> arena;
  std::vector<Visitor> visitors;

 private:
  int version_;
  int wide_version_;
};

constexpr unsigned char kTagDayTotals = 4;  // day i64, visitors u64, hits u64

void WriteU64s(unsigned char* out, const uint64_t* values, int n) {
  for (int v = 0; v < n; ++v)
    coding::EncodeFixed64(reinterpret_cast<char*>(out + 8 * v), values[v]);
}

void ReadU64s(const unsigned char* in, uint64_t* values, int n) {
  for (int v = 0; v < n; ++v)
    values[v] = coding::DecodeFixed64(reinterpret_cast<const char*>(in + 8 * v));
}

}  // namespace

DetailedBreakout::DetailedBreakout(int& error)
    : PluginTemplate<PagePlugin, DetailedBreakout>(String(GetPluginName())),
      trails(&String::Hash),
      keyField(kKeyField),
      urlField(kUrlField) {
  pageCode = kReportPageCode;
  ResetState();
  error = 0;
}

DetailedBreakout::~DetailedBreakout() = default;

void DetailedBreakout::ResetState() {
  recent_.Clear();
  trails.ClearTable();
  trails.SetDefault(Trail(&arena_));
  arena_.Clear();
  last_arena_ = nullptr;
  day_arenas_.clear();
  released_days_.clear();
  released_visitors_.clear();
}

HitArena* DetailedBreakout::DayArena(int64_t day) {
  if (last_arena_ != nullptr && day == last_day_) return last_arena_;
  std::unique_ptr<HitArena>& arena = day_arenas_[day];
  if (!arena) arena = std::make_unique<HitArena>();
  last_day_ = day;
  last_arena_ = arena.get();
  return last_arena_;
}

// The store is written as the table record of the containers
// (containers/serialization.h) would write a Table<String, LinkedList<Hit>>,
// with 64-bit trail counts when one of them needs it.
void DetailedBreakout::SaveState(Serialize& stream) {
  using containers_internal::WriteItems;
  auto all = [](const Hit&) { return true; };
  bool wide = trails.hasDefault && trails.defaultValue.count > INT32_MAX;
  for (ChainedHashTableIterator<String, Trail> it(trails.table); it.Valid() && !wide;
       it.Advance()) {
    wide = it.Value().count > INT32_MAX;
  }
  WriteStateVersion(stream, wide ? kWideCountVersion : GetCurrentVersion());
  WriteItems(stream, trails.hasDefault);
  if (trails.hasDefault)
    WriteTrail(stream, trails.defaultValue, trails.defaultValue.count, wide, all);
  WriteItems(stream, trails.table.entryCount);
  for (ChainedHashTableIterator<String, Trail> it(trails.table); it.Valid(); it.Advance()) {
    WriteItems(stream, it.Key());
    WriteTrail(stream, it.Value(), it.Value().count, wide, all);
  }
}

std::vector<int64_t> DetailedBreakout::HeldDays() const {
  std::vector<int64_t> days;
  for (const auto& held : day_arenas_) days.push_back(held.first);
  return days;
}

// A store of the day's hits alone, in the layout of SaveState: the
// visitors with a hit that day in key order, each with those hits in order.
void DetailedBreakout::SaveDay(int64_t day, Serialize& stream) {
  using containers_internal::WriteItems;
  auto of_day = [day](const Hit& hit) { return hit.first.ClockDay() == day; };
  // The visitors of the day with their hits that day, and the bytes the
  // stream will take, so that it is made in one piece, not grown by copies.
  constexpr size_t kItem = Serialize::kItemHeader;
  std::vector<std::pair<const Entry*, int64_t> > visitors;
  size_t bytes = 3 * (kItem + 4);  // version, default flag, count
  bool wide = false;
  for (ChainedHashTableIterator<String, Trail> it(trails.table); it.Valid(); it.Advance()) {
    int64_t n = 0;
    for (const TrailNode* node = it.Value().head; node; node = node->next) {
      if (node->data.first.ClockDay() != day) continue;
      ++n;
      bytes += kItem + 12 + 2 * kItem + node->data.second.first.view().size() +
               node->data.second.second.view().size();
    }
    if (n == 0) continue;
    visitors.emplace_back(&it.Current(), n);
    bytes += kItem + it.Key().view().size() + kItem + 8;
    wide = wide || n > INT32_MAX;
  }
  // In key order, so that a later run can read the day a visitor at a
  // time beside the visitors of its new hits (GrowDay).
  SortByKey(&visitors, [](const std::pair<const Entry*, int64_t>& v) -> const String& {
    return v.first->first;
  });
  stream.Reserve(stream.bytes().size() + bytes);
  WriteStateVersion(stream, wide ? kWideCountVersion : GetCurrentVersion());
  WriteItems(stream, 0);  // the default trail is the store's, not a day's
  WriteItems(stream, static_cast<int>(visitors.size()));
  for (const auto& v : visitors) {
    WriteItems(stream, v.first->first);
    WriteTrail(stream, v.first->second, v.second, wide, of_day);
  }
}

bool DetailedBreakout::LoadDay(Serialize& stream) {
  const int version = ReadStateVersion(stream);
  if (version != GetCurrentVersion() && version != kWideCountVersion) return false;
  // Read aside first, so that a damaged stream adds nothing; the nodes of
  // a failed read stay in their arenas, unlinked, until those are let go.
  std::vector<int64_t> made;  // arenas this load made
  auto arena_of = [this, &made](const Date& time) {
    const int64_t day = time.ClockDay();
    if (day_arenas_.count(day) == 0) made.push_back(day);
    return DayArena(day);
  };
  TrailTable read(&String::Hash);
  read.SetDefault(Trail(&arena_));
  if (!ReadStore(stream, &arena_, arena_of, version == kWideCountVersion, &read) ||
      !stream.AtEnd()) {
    for (int64_t day : made) day_arenas_.erase(day);
    last_arena_ = nullptr;
    return false;
  }
  for (ChainedHashTableIterator<String, Trail> it(read.table); it.Valid(); it.Advance()) {
    Trail& from = it.Value();
    if (from.head == nullptr) continue;
    Trail& to = TrailOf(it.Key());
    if (to.tail != nullptr) {
      to.tail->next = from.head;
    } else {
      to.head = from.head;
    }
    to.tail = from.tail;
    to.count += from.count;
    from.head = from.tail = nullptr;
    from.count = 0;
  }
  for (const auto& held : day_arenas_) {
    released_days_.erase(held.first);
    held.second->Seal();  // a day read back is not likely to grow much
  }
  return true;
}

void DetailedBreakout::ReleaseDay(int64_t day) { LetGo(day, nullptr); }

std::unique_ptr<Plugin::TakenDay> DetailedBreakout::TakeDay(int64_t day) {
  if (day_arenas_.count(day) == 0) return nullptr;
  auto taken = std::make_unique<TakenHits>(GetCurrentVersion(), kWideCountVersion);
  LetGo(day, taken.get());
  return taken;
}

void DetailedBreakout::LetGo(int64_t day, TakenDay* into) {
  const auto held = day_arenas_.find(day);
  if (held == day_arenas_.end()) return;
  TakenHits* taken = static_cast<TakenHits*>(into);
  // The walk over every hit held waits on memory at each node: runs of
  // visitors are walked side by side (each trail, its nodes and its key
  // are one run's alone), each run gathering what it found in the table's
  // order; the runs are then joined in the table's order.
  std::vector<Entry*> entries;
  entries.reserve(static_cast<size_t>(trails.table.entryCount));
  for (ChainedHashTableIterator<String, Trail> it(trails.table); it.Valid(); it.Advance())
    entries.push_back(&it.Current());
  struct Run {
    std::vector<TakenHits::Visitor> visitors;
    std::vector<String> emptied;  // visitors with no hit left
    // The day's visitors: their keys' bytes side by side, so that sorting
    // them reads memory in a row rather than each key where it lies.
    std::string key_bytes;
    std::vector<std::string_view> keys;
    DayTotals totals;
  };
  const size_t runs = std::min<size_t>(static_cast<size_t>(ParallelPage::DefaultThreads()),
                                       entries.size() / 4096 + 1);
  std::vector<Run> parts(runs);
  std::vector<HitTrail*> all(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) all[i] = &entries[i]->second;
  std::vector<TrailNode*> heads(entries.size());
  std::vector<int64_t> counts(entries.size());
  auto walk = [&](size_t r) {
    Run& run = parts[r];
    const size_t begin = entries.size() * r / runs, end = entries.size() * (r + 1) / runs;
    TakeHits(all.data() + begin, end - begin, day, heads.data() + begin, counts.data() + begin);
    for (size_t i = begin; i < end; ++i) {
      const Trail& trail = entries[i]->second;
      const String& key = entries[i]->first;
      const int64_t n = counts[i];
      if (n == 0) continue;
      if (taken != nullptr) run.visitors.push_back(TakenHits::Visitor{key, heads[i], n});
      run.key_bytes.append(key.view());
      run.keys.push_back(std::string_view(nullptr, key.view().size()));
      ++run.totals.visitors;
      run.totals.hits += static_cast<uint64_t>(n);
      if (trail.head == nullptr) run.emptied.push_back(key);
    }
    size_t at = 0;
    for (std::string_view& k : run.keys) {
      k = std::string_view(run.key_bytes.data() + at, k.size());
      at += k.size();
    }
  };
  std::vector<std::thread> threads;
  for (size_t r = 1; r < runs; ++r) threads.emplace_back(walk, r);
  walk(0);
  for (std::thread& t : threads) t.join();

  DayTotals totals;
  std::vector<std::string_view> keys;  // the day's visitors
  for (Run& run : parts) {
    totals.visitors += run.totals.visitors;
    totals.hits += run.totals.hits;
    if (taken != nullptr) {
      taken->visitors.insert(taken->visitors.end(), std::make_move_iterator(run.visitors.begin()),
                             std::make_move_iterator(run.visitors.end()));
    }
    keys.insert(keys.end(), run.keys.begin(), run.keys.end());
  }
  released_visitors_.Add(std::move(keys));
  recent_.Clear();  // it may point at trails about to go
  for (const Run& run : parts)
    for (const String& key : run.emptied) trails.Remove(key);
  parts.clear();
  if (taken != nullptr) {
    taken->arena = std::move(held->second);
    taken->arena->Seal();  // its nodes are all there are
  }
  day_arenas_.erase(held);
  last_arena_ = nullptr;
  if (totals.hits > 0) released_days_[day] = totals;
}

std::vector<std::string_view> DetailedBreakout::HeldVisitors() const {
  std::vector<std::string_view> keys;
  for (ChainedHashTableIterator<String, Trail> it(trails.table); it.Valid(); it.Advance())
    if (it.Value().head != nullptr) keys.push_back(it.Key().view());
  std::sort(keys.begin(), keys.end());
  return keys;
}

uint64_t DetailedBreakout::AllVisitors() const {
  return released_visitors_.size() + released_visitors_.CountMissing(HeldVisitors());
}

std::map<int64_t, DetailedBreakout::DayTotals> DetailedBreakout::AllDayTotals() const {
  std::map<int64_t, DayTotals> days = released_days_;
  std::vector<int64_t> seen;  // one visitor's days
  for (ChainedHashTableIterator<String, Trail> it(trails.table); it.Valid(); it.Advance()) {
    seen.clear();
    for (const TrailNode* n = it.Value().head; n; n = n->next) {
      const int64_t day = n->data.first.ClockDay();
      ++days[day].hits;
      if (seen.empty() || seen.back() != day) seen.push_back(day);
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (int64_t day : seen) ++days[day].visitors;
  }
  return days;
}

void DetailedBreakout::SaveDaysIndex(Serialize& stream) {
  WriteStateVersion(stream, GetCurrentVersion());
  const std::map<int64_t, DayTotals> days = AllDayTotals();
  containers_internal::WriteItems(stream, static_cast<int>(days.size()));
  for (const auto& d : days) {
    const uint64_t values[3] = {static_cast<uint64_t>(d.first), d.second.visitors, d.second.hits};
    unsigned char bytes[24];
    WriteU64s(bytes, values, 3);
    stream.Write(kTagDayTotals, bytes, sizeof bytes);
  }
  // Every visitor of the days let go of, and of those held, in order.
  const std::vector<std::string_view> held = HeldVisitors();
  const size_t all = released_visitors_.size() + released_visitors_.CountMissing(held);
  containers_internal::WriteItems(stream, static_cast<int>(all));
  auto write = [&stream](std::string_view key) {
    stream.Write(Serialize::kTagString, key.data(), static_cast<unsigned int>(key.size()));
  };
  SortedKeys::Cursor released(released_visitors_);
  bool more = released.Next();
  for (std::string_view key : held) {
    for (; more && released.key() < key; more = released.Next()) write(released.key());
    if (more && released.key() == key) more = released.Next();
    write(key);
  }
  for (; more; more = released.Next()) write(released.key());
}

bool DetailedBreakout::LoadDaysIndex(Serialize& stream) {
  if (ReadStateVersion(stream) != GetCurrentVersion()) return false;
  int n = 0;
  if (!containers_internal::ReadCount(stream, &n)) return false;
  std::map<int64_t, DayTotals> days;
  for (int i = 0; i < n; ++i) {
    unsigned char bytes[24];
    stream.Read(kTagDayTotals, bytes, sizeof bytes);
    if (stream.Failed()) return false;
    uint64_t values[3];
    ReadU64s(bytes, values, 3);
    const int64_t day = static_cast<int64_t>(values[0]);
    if (day_arenas_.count(day) == 0) days[day] = DayTotals{values[1], values[2]};
  }
  int keys = 0;
  if (!containers_internal::ReadCount(stream, &keys)) return false;
  SortedKeys visitors;
  for (int i = 0; i < keys; ++i) {
    std::string_view key;
    stream.ReadVariable(Serialize::kTagString, &key);
    if (stream.Failed() || !visitors.Append(key)) return false;
  }
  if (!stream.AtEnd()) return false;
  visitors.ShrinkToFit();  // read whole: it grows only by the days let go of from now on
  // Read late in a run, the index is joined to the days let go of since,
  // whose totals are the newer. Those held are counted with the store's.
  for (auto& d : released_days_) days[d.first] = d.second;
  released_days_.swap(days);
  if (!released_visitors_.empty()) {
    std::vector<std::string> since;
    since.reserve(released_visitors_.size());
    SortedKeys::Cursor c(released_visitors_);
    while (c.Next()) since.emplace_back(c.key());
    visitors.Add(std::vector<std::string_view>(since.begin(), since.end()));
  }
  released_visitors_.swap(visitors);
  return true;
}

void DetailedBreakout::ReadReferrerlessStore(Serialize& stream, TrailTable* into) {
  Table<String, ReferrerlessTrail> older(&String::Hash);
  stream >> older;
  if (stream.Failed()) return;
  const String no_referrer;
  for (ChainedHashTableIterator<String, ReferrerlessTrail> it(older.table); it.Valid();
       it.Advance()) {
    Trail trail(&arena_);
    for (const LLLink<DataPair<Date, String> >* n = it.Value().head; n; n = n->next) {
      trail.Append(DayArena(n->data.first.ClockDay()), n->data.first, n->data.second, no_referrer);
    }
    into->Set(it.Key(), std::move(trail));
  }
}

void DetailedBreakout::LoadState(Serialize& stream) {
  ResetState();
  const int version = ReadStateVersion(stream);
  if (version == GetCurrentVersion() || version == kWideCountVersion) {
    auto arena_of = [this](const Date& time) { return DayArena(time.ClockDay()); };
    if (!ReadStore(stream, &arena_, arena_of, version == kWideCountVersion, &trails)) ResetState();
    for (const auto& held : day_arenas_) held.second->Seal();
    return;
  }
  if (version == kReferrerlessVersion) {
    ReadReferrerlessStore(stream, &trails);
    return;
  }
  if (stream.Failed()) return;  // too short to hold a version: damage, not another version
  SayStateVersionUnreadable(pluginName);
}

namespace {

// Joins `more` into `trail` (both of one arena) as a stable merge by time:
// a hit of `more` goes before the hit of `trail` next in line only when it
// is of an earlier second, so each side keeps its own order and a second's
// hits of `trail` come first. (Merging this way is associative; a join that
// only appended a later trail would not be, once a trail is out of order.)
// `more` is left empty.
void JoinInTimeOrder(HitTrail* trail, HitTrail* more) {
  if (more->head == nullptr) return;
  trail->count += more->count;
  TrailNode* a = trail->head;
  TrailNode* b = more->head;
  TrailNode** link = &trail->head;
  while (a != nullptr && b != nullptr) {
    TrailNode*& next = b->data.first.seconds() < a->data.first.seconds() ? b : a;
    *link = next;
    link = &next->next;
    next = next->next;
  }
  *link = a != nullptr ? a : b;
  if (a == nullptr) trail->tail = more->tail;
  more->head = more->tail = nullptr;
  more->count = 0;
}

}  // namespace

bool DetailedBreakout::MergeState(Serialize& stream) {
  TrailTable more(&String::Hash);
  const int version = ReadStateVersion(stream);
  if (version == GetCurrentVersion() || version == kWideCountVersion) {
    auto arena_of = [this](const Date& time) { return DayArena(time.ClockDay()); };
    if (!ReadStore(stream, &arena_, arena_of, version == kWideCountVersion, &more)) return false;
  } else if (version == kReferrerlessVersion) {
    ReadReferrerlessStore(stream, &more);
    if (stream.Failed()) return false;
  } else {
    return false;
  }
  for (ChainedHashTableIterator<String, Trail> it(more.table); it.Valid(); it.Advance()) {
    if (Trail* trail = trails.Find(it.Key())) {
      JoinInTimeOrder(trail, &it.Value());
    } else {
      trails.Add(it.Key(), std::move(it.Value()));
    }
  }
  return true;
}

bool DetailedBreakout::IndexDay(int64_t day, Serialize& stream) {
  std::vector<std::string_view> keys;
  DayTotals totals;
  // A day held, or a stream that is not one plain day: loaded and let go.
  if (day_arenas_.count(day) != 0 || !TrailStoreDayTotals(stream.bytes(), day, &keys, &totals.hits))
    return Plugin::IndexDay(day, stream);
  if (totals.hits == 0) return true;
  totals.visitors = keys.size();
  released_days_[day] = totals;
  released_visitors_.Add(std::move(keys));
  return true;
}

size_t DetailedBreakout::MergeStates(std::vector<Serialize>& states, Serialize& out) {
  bool all_current = true;
  for (Serialize& s : states) {
    Serialize peek(std::string(s.bytes().substr(0, Serialize::kItemHeader + 4)));
    const int version = ReadStateVersion(peek);
    all_current &= version == GetCurrentVersion() || version == kWideCountVersion;
  }
  if (all_current) {
    std::vector<std::string_view> stores;
    for (const Serialize& s : states) stores.push_back(s.bytes());
    std::string sum;
    const size_t merged = MergeTrailStores(stores, &sum);
    if (merged == states.size()) out = Serialize(std::move(sum));  // written, to be released
    return merged;
  }
  return MergeInTurn(*this, states, out, [this](Serialize& s) { return MergeState(s); });
}

DetailedBreakout::Trail& DetailedBreakout::TrailOf(const String& key) {
  const std::string_view text = key.view();
  RecentVisitor* recent = &recent_.At(text.data());
  const std::string_view seen = recent->key.view();
  if (recent->trail != nullptr && seen.data() == text.data() && seen.size() == text.size()) {
    return *recent->trail;
  }
  Trail* trail = &trails[key];
  if (recent_.Outgrown(trails.Count())) {
    recent_.Grow();
    recent = &recent_.At(text.data());
  }
  recent->trail = trail;
  recent->key = key;
  return *trail;
}

void DetailedBreakout::ProcessAccess(AccessFormatPlugin& access) {
  const Date& time = access.GetDate();
  HitArena* arena = DayArena(time.ClockDay());
  TrailOf(access.GetField(keyField))
      .Append(arena, time, access.GetField(urlField), access.GetReferrer());
}

void DetailedBreakout::GetFullName(Settings& settings, String& full_name, int number) {
  ComposeFullName(*this, settings, full_name, number);
}

namespace {

// "Outline" chooses the outline; the page shows any other text as the
// detailed listing, which is asked for by one of a few names (or left
// empty), so that a misspelt "Outline" is caught.
bool IsModeText(std::string_view text, std::string* takes) {
  static const char* const kModes[] = {"Outline", "Detailed", "Listing", "List", "Table"};
  const CSString mode{String(text)};
  for (const char* name : kModes) {
    if (mode.Compare(String(name)) == 0) return true;
  }
  if (text.empty()) return true;
  *takes = "Outline, or Detailed (also Listing, List, Table) for the detailed listing";
  return false;
}

}  // namespace

void DetailedBreakout::Describe(Settings& settings, ReportAbout& about) {
  about.settings = {{"Filter", nullptr},           {"Mode", &IsModeText},
                    {"FoldReloads", &IsTruthText}, {"ShowReferrer", &IsTruthText},
                    {"CutoffValue", nullptr},      {"ImageURL", nullptr}};
  const VTExp* mode = GuardedSetting(settings, "Mode");
  const bool outline =
      mode == nullptr || CSString(mode->AsString()).Compare(String("Outline")) == 0;
  about.shows =
      outline ? "Every visitor's clicks in order, day by day (a calendar of the days, each day's "
                "visitors), as an outline of the URLs visited drawn as a tree."
              : "Every visitor's clicks in order, day by day (a calendar of the days, each day's "
                "visitors), as a detailed table of hits with their times and referrers.";
  uint64_t hits = 0;
  for (const auto& day : AllDayTotals()) hits += day.second.hits;
  about.totals = {{"hits", hits}, {"visitors", AllVisitors()}};
}

void DetailedBreakout::AddExplodedDirectories(String prefix, String& rest, int depth, Rows& rows) {
  const std::string whole = std::string(prefix.view()) + std::string(rest.view());
  const size_t start = static_cast<size_t>(prefix.length());
  std::string link;
  const size_t end = ExplodeDirectories(
      whole, start, depth, kMaxDepth + 1,
      [&rows, &link](int d, std::string_view path, std::string_view label) {
        link.clear();
        AppendLink(&link, path, label);
        rows.AddToTail(new LLLink<Row>(Row()));
        rows.tail->data.first = d;
        rows.tail->data.second.AddToTail(new LLLink<String>(String(std::string_view(link))));
      });
  if (end > start) rest = String(std::string_view(whole).substr(end));
}

std::vector<const DetailedBreakout::Entry*> DetailedBreakout::SortedVisitors() const {
  // Sorted by their heads (KeyHead), held beside them, and only where
  // those are the same by the whole keys: the order of String::Compare.
  struct Keyed {
    KeyHead head;
    const Entry* entry;
  };
  auto before = [](const Keyed& a, const Keyed& b) {
    if (!(a.head == b.head)) return a.head < b.head;
    return a.entry->first.Compare(b.entry->first) < 0;
  };
  // Runs of buckets read side by side (reading each key's first bytes
  // waits on memory), each sorted; keys are unique, so any sort gives the
  // order of a stable one, and the sorted runs are merged.
  const ChainedHashTable<String, Trail>& table = trails.table;
  const size_t runs = std::min<size_t>(static_cast<size_t>(ParallelPage::DefaultThreads()),
                                       static_cast<size_t>(table.entryCount) / 4096 + 1);
  std::vector<std::vector<Keyed>> parts(runs);
  auto read = [&](size_t r) {
    const size_t buckets = static_cast<size_t>(table.bucketCount);
    std::vector<Keyed>& keyed = parts[r];
    keyed.reserve(static_cast<size_t>(table.entryCount) / runs + 64);
    for (size_t b = buckets * r / runs; b < buckets * (r + 1) / runs; ++b) {
      for (const LLLink<Entry>* n = table.buckets[b].head; n; n = n->next)
        keyed.push_back(Keyed{KeyHead(n->data.first.view()), &n->data});
    }
    std::sort(keyed.begin(), keyed.end(), before);
  };
  std::vector<std::thread> threads;
  for (size_t r = 1; r < runs; ++r) threads.emplace_back(read, r);
  read(0);
  for (std::thread& t : threads) t.join();
  while (parts.size() > 1) {
    std::vector<std::vector<Keyed>> merged;
    for (size_t r = 0; r + 1 < parts.size(); r += 2) {
      merged.emplace_back(parts[r].size() + parts[r + 1].size());
      std::merge(parts[r].begin(), parts[r].end(), parts[r + 1].begin(), parts[r + 1].end(),
                 merged.back().begin(), before);
    }
    if (parts.size() % 2 != 0) merged.push_back(std::move(parts.back()));
    parts.swap(merged);
  }
  std::vector<const Entry*> visitors;
  visitors.reserve(parts[0].size());
  for (const Keyed& k : parts[0]) visitors.push_back(k.entry);
  return visitors;
}

void DetailedBreakout::OutputHTML(std::ostream& out, Settings& settings) {
  bool outline = true;
  if (const VTExp* mode = GuardedSetting(settings, "Mode")) {
    outline = CSString(mode->AsString()).Compare(String("Outline")) == 0;
  }
  bool show_referrer = true;
  if (const VTExp* value = GuardedSetting(settings, "ShowReferrer")) {
    show_referrer = VTExp::IsTrue(value) != 0;
  }

  const std::vector<const Entry*> visitors = SortedVisitors();
  PageBuffer page(out);
  if (visitors.empty()) page.Append("<H1>No hits yet...</H1>\n");
  if (outline && keyField != kUrlField) {
    const String image = BreakoutRenderer(out, settings, hostContext).ImageLocation();
    page.Flush();
    WriteOutline(out, image.view(), visitors, show_referrer);
  } else {
    WriteListing(page, visitors);
  }
}

void DetailedBreakout::WriteListing(PageBuffer& page,
                                    const std::vector<const Entry*>& visitors) const {
  HitTimeText time(dateMode != 1, " ");
  page.Append("<table border=0>");
  for (const Entry* visitor : visitors) {
    const std::string_view key = visitor->first.view();
    page.Append("<TR><TD colspan=3><br><a name='");
    page.AppendEscaped(key);
    page.Append("'><font size=+1><b>");
    page.AppendEscaped(key);
    page.Append("</b></font></td></tr>");
    for (const auto* n = visitor->second.head; n; n = n->next) {
      const std::string_view url = n->data.second.first.view();
      page.Append("<tr><td width=30> </td><td>");
      page.AppendLink(url, url);
      page.Append("</td><td align=right>");
      time.Append(page, n->data.first);
      page.Append("</td><td align=left>");
      page.AppendEscaped(n->data.second.second.view());
      page.Append("</td></tr>\n");
    }
  }
  page.Append("</table>\n");
}

void DetailedBreakout::WriteOutline(std::ostream& out, std::string_view image,
                                    const std::vector<const Entry*>& visitors,
                                    bool show_referrer) const {
  // Pieces of whole visitors, about kHitsPerPiece hits each.
  std::vector<size_t> starts;
  size_t hits = 0;
  for (size_t i = 0; i < visitors.size(); ++i) {
    if (starts.empty() || hits >= kHitsPerPiece) {
      starts.push_back(i);
      hits = 0;
    }
    hits += static_cast<size_t>(std::max<int64_t>(visitors[i]->second.count, 0));
  }
  starts.push_back(visitors.size());
  ParallelPage::Write(
      out, starts.size() - 1, ParallelPage::DefaultThreads(), [&](size_t piece, PageBuffer& page) {
        WriteOutlineTables(page, image, visitors, starts[piece], starts[piece + 1], show_referrer);
      });
}

void DetailedBreakout::WriteOutlineTables(PageBuffer& page, std::string_view image,
                                          const std::vector<const Entry*>& visitors, size_t begin,
                                          size_t end, bool show_referrer) const {
  BreakoutTable table(page, image, {"", "align=center", "align=left"});
  HitTimeText time(dateMode != 1, "&nbsp;");
  RowWriter writer{page, table, time, show_referrer};
  std::vector<int> depths;       // of one trail's rows, the largest trail's at most
  std::vector<OutlineRow> rows;  // of one trail's, when they are kept
  RowRecorder recorder{&depths, &rows};
  std::string heading;
  GatheredTrails gathered;
  size_t group = begin, group_end = begin;
  for (size_t i = begin; i < end; ++i) {
    if (i == group_end) {
      size_t hits = 0;
      group = i;
      while (group_end < end && (group_end == group || hits < kHitsPerGather)) {
        hits += static_cast<size_t>(std::max<int64_t>(visitors[group_end]->second.count, 0));
        ++group_end;
      }
      gathered.Gather(visitors, group, group_end);
    }
    const Entry* visitor = visitors[i];
    const TrailNode* const* nodes = gathered.nodes.data() + gathered.start[i - group];
    const size_t count = gathered.start[i - group + 1] - gathered.start[i - group];
    heading = "<a name='";
    html::AppendEscaped(&heading, visitor->first.view());
    heading.append("'>");
    html::AppendEscaped(&heading, visitor->first.view());
    heading.push_back(':');
    const std::string_view headings[] = {heading, "Time:", "Referrer:"};
    table.Begin(headings, show_referrer ? 3 : 2);

    depths.clear();
    rows.clear();
    recorder.keep_rows = count <= DetailedBreakout::kRowsKeptFor;
    WalkTrail(nodes, count, recorder);
    table.Plan(depths);
    if (!recorder.keep_rows) {
      WalkTrail(nodes, count, writer);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      const OutlineRow& row = rows[r];
      if (row.hit == nullptr) {
        writer.Directory(depths[r], row.path, row.label);
      } else {
        writer.Hit(depths[r], *row.hit, row.path);
      }
    }
    table.End();
    page.Append("<p>\n");
  }
}

DetailedBreakout::DrawSettings DetailedBreakout::ReadDrawSettings(Settings& settings) const {
  DrawSettings how;
  if (const VTExp* mode = GuardedSetting(settings, "Mode")) {
    how.outline = CSString(mode->AsString()).Compare(String("Outline")) == 0;
  }
  how.outline = how.outline && keyField != kUrlField;
  if (const VTExp* value = GuardedSetting(settings, "ShowReferrer")) {
    how.show_referrer = VTExp::IsTrue(value) != 0;
  }
  if (how.outline) {
    std::ostream none(nullptr);
    how.image = std::string(BreakoutRenderer(none, settings, hostContext).ImageLocation().view());
    // The days' pages stand one directory below the report's.
    const bool relative =
        !how.image.empty() && how.image[0] != '/' && how.image.find(':') == std::string::npos;
    if (relative) how.image = "../" + how.image;
  }
  return how;
}

void DetailedBreakout::DrawDayTables(DrawnTables& drawn, const DrawSettings& how,
                                     const DayTrails& day, size_t begin, size_t end,
                                     const std::function<void(DrawnTables&)>* hand_over) const {
  drawn.Clear(begin);
  PageBuffer page(drawn.held.get(), SIZE_MAX, []() -> std::ostream& { std::abort(); });
  auto mark = [&drawn, &page] { drawn.marks.push_back(page.size()); };
  // After each row: its end, and what is held handed over if it is much.
  auto end_row = [&drawn, &page, hand_over] {
    drawn.marks.push_back(page.size());
    ++drawn.rows.back();
    if (hand_over == nullptr || page.size() <= kHeldDrawn) return;
    drawn.held->size = page.size();
    drawn.goes_on = true;
    (*hand_over)(drawn);
    page.Discard();
    drawn.marks.assign(2, 0);  // the visitor's table goes on: no headings
    drawn.mark.assign(1, 0);
    drawn.rows.assign(1, 0);
    drawn.resumes = true;
    drawn.goes_on = false;
  };
  size_t warm_end = begin;  // the visitors whose nodes are warmed already end here
  auto start_visitor = [&drawn, &day, &warm_end, end](size_t i) {
    drawn.mark.push_back(drawn.marks.size());
    drawn.rows.push_back(0);
    if (i < warm_end) return;
    size_t hits = 0;
    while (warm_end < end && (warm_end == i || hits < kHitsPerGather)) hits += day.hits(warm_end++);
    if (hits <= kHitsPerGather * 4) WarmNodes(day.nodes.data() + day.start[i], hits);
  };
  if (!how.outline) {
    HitTimeText time(dateMode != 1, " ");
    for (size_t i = begin; i < end; ++i) {
      const std::string_view key = day.keys[i]->view();
      start_visitor(i);
      page.Append("<TR><TD colspan=3><br><font size=+1><b>");
      page.AppendEscaped(key);
      page.Append(" (continued)</b></font></td></tr>");
      mark();
      page.Append("<TR><TD colspan=3><br><a name='");
      page.AppendEscaped(key);
      page.Append("'><font size=+1><b>");
      page.AppendEscaped(key);
      page.Append("</b></font></td></tr>");
      mark();
      for (size_t h = day.start[i]; h < day.start[i + 1]; ++h) {
        const TrailHit& hit = day.nodes[h]->data;
        const std::string_view url = hit.second.first.view();
        page.Append("<tr><td width=30> </td><td>");
        page.AppendLink(url, url);
        page.Append("</td><td align=right>");
        time.Append(page, hit.first);
        page.Append("</td><td align=left>");
        page.AppendEscaped(hit.second.second.view());
        page.Append("</td></tr>\n");
        end_row();
      }
    }
    return;
  }
  BreakoutTable table(page, how.image, {"", "align=center", "align=left"});
  HitTimeText time(dateMode != 1, "&nbsp;");
  RowWriter writer{page, table, time, how.show_referrer};
  std::vector<int> depths;
  std::vector<OutlineRow> rows;
  RowRecorder recorder{&depths, &rows};
  std::string heading;
  struct MarkingWriter {
    void Directory(int depth, std::string_view path, std::string_view label) {
      writer.Directory(depth, path, label);
      row_done();
    }
    void Hit(int depth, const DetailedBreakout::Hit& hit, std::string_view file) {
      writer.Hit(depth, hit, file);
      row_done();
    }
    RowWriter& writer;
    const decltype(end_row)& row_done;
  } marking{writer, end_row};
  for (size_t i = begin; i < end; ++i) {
    const std::string_view key = day.keys[i]->view();
    const TrailNode* const* nodes = day.nodes.data() + day.start[i];
    const size_t count = day.hits(i);
    start_visitor(i);
    heading.clear();
    html::AppendEscaped(&heading, key);
    heading.append(": (continued)");
    std::string_view headings[] = {heading, "Time:", "Referrer:"};
    const size_t columns = how.show_referrer ? 3 : 2;
    table.Begin(headings, columns);
    mark();
    heading = "<a name='";
    html::AppendEscaped(&heading, key);
    heading.append("'>");
    html::AppendEscaped(&heading, key);
    heading.push_back(':');
    headings[0] = heading;
    table.Begin(headings, columns);
    mark();

    depths.clear();
    rows.clear();
    recorder.keep_rows = count <= DetailedBreakout::kRowsKeptFor;
    WalkTrail(nodes, count, recorder);
    table.Plan(depths);
    if (!recorder.keep_rows) WalkTrail(nodes, count, marking);
    for (size_t r = 0; r < rows.size(); ++r) {
      const OutlineRow& row = rows[r];
      if (row.hit == nullptr) {
        marking.Directory(depths[r], row.path, row.label);
      } else {
        marking.Hit(depths[r], *row.hit, row.path);
      }
    }
  }
}

namespace {

// The days of a run of visitors, in the order first met, each day's
// visitors in the run's order.
class DaySplitter {
 public:
  void Split(const std::vector<const DetailedBreakout::Entry*>& visitors, size_t begin, size_t end);
  std::vector<DayTrails> days;

 private:
  DayTrails& Day(int64_t day);
  void Add(const String* key, int64_t day, const TrailNode* const* from,
           const TrailNode* const* to) {
    DayTrails& d = Day(day);
    d.keys.push_back(key);
    d.nodes.insert(d.nodes.end(), from, to);
    d.start.push_back(d.nodes.size());
    const Date* first = &(*from)->data.first;
    const Date* last = first;
    for (const TrailNode* const* n = from + 1; n < to; ++n) {
      const Date& t = (*n)->data.first;
      if (t.Compare(*first) < 0) first = &t;
      if (t.Compare(*last) > 0) last = &t;
    }
    d.first.push_back(*first);
    d.last.push_back(*last);
  }

  std::unordered_map<int64_t, size_t> slot_of_;  // day -> its place in days
  int64_t last_day_ = 0;
  DayTrails* last_ = nullptr;  // the day of last_day_ (set again whenever days grows)
};

DayTrails& DaySplitter::Day(int64_t day) {
  if (day == last_day_ && last_ != nullptr) return *last_;
  const auto slot = slot_of_.emplace(day, days.size());
  if (slot.second) {
    days.emplace_back();
    days.back().day = day;
  }
  last_day_ = day;
  last_ = &days[slot.first->second];
  return *last_;
}

void DaySplitter::Split(const std::vector<const DetailedBreakout::Entry*>& visitors, size_t begin,
                        size_t end) {
  GatheredTrails gathered;
  std::vector<std::pair<int64_t, const TrailNode*> > mixed;  // a trail of several days
  std::vector<const TrailNode*> run;
  while (begin < end) {
    size_t stop = begin, hits = 0;
    while (stop < end && (stop == begin || hits < kHitsPerGather)) {
      hits += static_cast<size_t>(std::max<int64_t>(visitors[stop]->second.count, 0));
      ++stop;
    }
    gathered.Gather(visitors, begin, stop);
    for (size_t i = begin; i < stop; ++i) {
      const String* key = &visitors[i]->first;
      const TrailNode* const* nodes = gathered.nodes.data() + gathered.start[i - begin];
      const size_t count = gathered.start[i - begin + 1] - gathered.start[i - begin];
      if (count == 0) continue;
      const int64_t first = DayOf(nodes[0]->data.first);
      size_t same = 1;
      while (same < count && DayOf(nodes[same]->data.first) == first) ++same;
      if (same == count) {
        Add(key, first, nodes, nodes + count);
        continue;
      }
      // Hits of several days, in any order: each day's in the order recorded.
      mixed.clear();
      for (size_t h = 0; h < count; ++h) mixed.emplace_back(DayOf(nodes[h]->data.first), nodes[h]);
      std::stable_sort(mixed.begin(), mixed.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t h = 0; h < mixed.size();) {
        size_t e = h;
        run.clear();
        while (e < mixed.size() && mixed[e].first == mixed[h].first)
          run.push_back(mixed[e++].second);
        Add(key, mixed[h].first, run.data(), run.data() + run.size());
        h = e;
      }
    }
    begin = stop;
  }
}

}  // namespace

std::vector<DayTrails> DetailedBreakout::SplitByDay() const {
  const std::vector<const Entry*> visitors = SortedVisitors();
  // Runs of visitors are split side by side, each thread taking the next
  // run as it is done with one (some visitors have thousands of hits, and
  // equal shares of visitors are far from equal shares of work), then each
  // day's parts joined in key order.
  constexpr size_t kVisitorsPerRun = 1024;
  const size_t runs =
      std::max<size_t>(1, (visitors.size() + kVisitorsPerRun - 1) / kVisitorsPerRun);
  std::vector<DaySplitter> parts(runs);
  std::atomic<size_t> next{0};
  auto split = [&parts, &visitors, &next, runs] {
    for (size_t r; (r = next.fetch_add(1, std::memory_order_relaxed)) < runs;) {
      parts[r].Split(visitors, r * kVisitorsPerRun,
                     std::min(visitors.size(), (r + 1) * kVisitorsPerRun));
    }
  };
  std::vector<std::thread> threads;
  const size_t workers =
      std::min<size_t>(static_cast<size_t>(ParallelPage::DefaultThreads()), runs);
  for (size_t w = 1; w < workers; ++w) threads.emplace_back(split);
  split();
  for (std::thread& t : threads) t.join();
  if (runs == 1) {
    std::vector<DayTrails> days = std::move(parts[0].days);
    std::sort(days.begin(), days.end(),
              [](const DayTrails& a, const DayTrails& b) { return a.day < b.day; });
    return days;
  }
  std::vector<DayTrails> days;
  std::vector<std::pair<int64_t, std::pair<size_t, size_t> > > order;  // day, (part, index)
  for (size_t r = 0; r < runs; ++r)
    for (size_t i = 0; i < parts[r].days.size(); ++i)
      order.push_back({parts[r].days[i].day, {r, i}});
  std::sort(order.begin(), order.end());
  for (size_t o = 0; o < order.size(); ++o) {
    DayTrails& part = parts[order[o].second.first].days[order[o].second.second];
    if (days.empty() || days.back().day != order[o].first) {
      // A day in one part is taken as it is; one in several is made in
      // memory of its whole size.
      size_t visitors = 0, hits = 0;
      for (size_t q = o; q < order.size() && order[q].first == order[o].first; ++q) {
        const DayTrails& more = parts[order[q].second.first].days[order[q].second.second];
        visitors += more.visitors();
        hits += more.nodes.size();
      }
      if (visitors == part.visitors()) {
        days.push_back(std::move(part));
        continue;
      }
      days.emplace_back();
      DayTrails& day = days.back();
      day.day = part.day;
      day.keys.reserve(visitors);
      day.nodes.reserve(hits);
      day.start.reserve(visitors + 1);
      day.first.reserve(visitors);
      day.last.reserve(visitors);
    }
    DayTrails& day = days.back();
    const size_t base = day.nodes.size();
    day.keys.insert(day.keys.end(), part.keys.begin(), part.keys.end());
    day.nodes.insert(day.nodes.end(), part.nodes.begin(), part.nodes.end());
    day.first.insert(day.first.end(), part.first.begin(), part.first.end());
    day.last.insert(day.last.end(), part.last.begin(), part.last.end());
    for (size_t i = 1; i < part.start.size(); ++i) day.start.push_back(base + part.start[i]);
    part = DayTrails();
  }
  return days;
}

bool DetailedBreakout::WriteDays(PageSink& sink, const DayPageNames& names, Settings& settings,
                                 const std::vector<DayTrails>& days) const {
  const DrawSettings how = ReadDrawSettings(settings);
  PageWriters writers(sink, kPageWriters);
  std::unique_ptr<TrailPager> pager;
  bool ok = true;
  size_t per_piece = kFewestHitsPerDayPiece;
  for (const DayTrails& day : days) per_piece = std::max(per_piece, HitsPerPiece(day.start.back()));
  const std::shared_ptr<HeldPool> pool = HeldPool::Make(DrawnInFlight(per_piece));
  DrawTrails(writers, names, how, days, *pool, pager, [&](size_t d) {
    pager->Finish();
    ok = WriteDayIndex(sink, names, days[d], pager->first_page()) && ok;
    pager.reset();
  });
  return writers.Finish() && ok;
}

void DetailedBreakout::DrawTrails(PageWriters& writers, const DayPageNames& names,
                                  const DrawSettings& how, const std::vector<DayTrails>& days,
                                  HeldPool& pool, std::unique_ptr<TrailPager>& pager,
                                  const std::function<void(size_t)>& day_done) const {
  // Pieces of whole visitors of one day (kFewestHitsPerDayPiece to
  // kMostHitsPerDayPiece hits each). A visitor of many hits is a piece of
  // its own, drawn in turn as its pages are laid out, so that what it
  // holds stays bounded.
  struct Piece {
    size_t day, begin, end;
    bool long_one;
  };
  std::vector<Piece> pieces;
  const size_t threads = static_cast<size_t>(ParallelPage::DefaultThreads());
  for (size_t d = 0; d < days.size(); ++d) {
    const DayTrails& day = days[d];
    const size_t per_piece = HitsPerPiece(day.start.back());
    size_t hits = 0;
    for (size_t i = 0; i < day.visitors(); ++i) {
      const bool long_one = day.hits(i) > kRowsKeptFor;
      if (i == 0 || hits >= per_piece || long_one || pieces.back().long_one) {
        if (i > 0) pieces.back().end = i;
        pieces.push_back(Piece{d, i, day.visitors(), long_one});
        hits = 0;
      }
      hits += day.hits(i);
    }
  }
  const std::string open = how.outline ? "" : "<table border=0>";
  const std::string close = how.outline ? "" : "</table>\n";
  const std::string end = how.outline ? "</table>\n<p>\n" : "";
  // A long table's parts are copied: its memory is used again at once.
  const std::function<void(DrawnTables&)> to_pager = [&pager](DrawnTables& drawn) {
    pager->Add(drawn, true);
  };
  // Pages waiting to be written keep the bytes of the runs they take from:
  // a run is drawn into bytes no page refers to (from `pool`, whose budget
  // bounds what all runs hold, drawn or waiting in pages).
  pool.Turn(0);
  InOrder<DrawnTables>(
      pieces.size(), static_cast<int>(threads),
      [&](size_t p, DrawnTables& drawn) {
        if (pieces[p].long_one) return;
        const DayTrails& day = days[pieces[p].day];
        const size_t hits = day.start[pieces[p].end] - day.start[pieces[p].begin];
        drawn.held = pool.Get(p, hits);
        DrawDayTables(drawn, how, day, pieces[p].begin, pieces[p].end);
        pool.Drawn(*drawn.held, hits);
      },
      [&](size_t p, DrawnTables& drawn) {
        const Piece& piece = pieces[p];
        pool.Turn(p + 1);
        if (!pager)
          pager.reset(new TrailPager(writers, names, days[piece.day].day, open, close, end));
        if (piece.long_one) {
          drawn.held = pool.Get(p);
          DrawDayTables(drawn, how, days[piece.day], piece.begin, piece.end, &to_pager);
          pool.Drawn(*drawn.held);
        }
        pager->Add(drawn);
        drawn.held.reset();  // the pages keep what they show of it
        if (p + 1 == pieces.size() || pieces[p + 1].day != piece.day) day_done(piece.day);
      });
}

bool DetailedBreakout::CanGrowDay(int64_t day, SavedDay& saved) {
  return DayStoreInKeyOrder(saved.bytes(), day, [&saved](size_t at) { saved.Done(at); });
}

namespace {

// The earliest and latest of some hits' times.
void TimeSpan(const TrailNode* const* nodes, size_t count, Date* first, Date* last) {
  const Date* lo = &nodes[0]->data.first;
  const Date* hi = lo;
  for (size_t h = 1; h < count; ++h) {
    const Date& t = nodes[h]->data.first;
    if (t.Compare(*lo) < 0) lo = &t;
    if (t.Compare(*hi) > 0) hi = &t;
  }
  *first = *lo;
  *last = *hi;
}

// A visitor's row of a day's index onto *out: its key, hits, first and
// last time.
void PackIndexEntry(std::string* out, std::string_view key, size_t hits, const Date& first,
                    const Date& last) {
  coding::PutVarint64(out, key.size());
  out->append(key);
  coding::PutVarint64(out, hits);
  for (const Date* d : {&first, &last}) {
    coding::PutFixed64(out, static_cast<uint64_t>(d->seconds()));
    coding::PutFixed32(out, static_cast<uint32_t>(d->offset_minutes()));
  }
}

// The index of `visitors` rows packed by PackIndexEntry: the keys into
// *keys, the rest into *index (whose keys point into *keys).
void UnpackIndex(const std::string& packed, size_t visitors, std::vector<String>* keys,
                 DayTrails* index) {
  keys->reserve(visitors);
  index->keys.reserve(visitors);
  index->start.reserve(visitors + 1);
  index->first.reserve(visitors);
  index->last.reserve(visitors);
  const char* p = packed.data();
  const char* const end = p + packed.size();
  // (No more than `visitors`: the keys must not move.)
  while (p < end && keys->size() < visitors) {
    const size_t n = coding::GetVarint64(&p);
    keys->emplace_back(std::string_view(p, n));
    p += n;
    index->keys.push_back(&keys->back());
    index->start.push_back(index->start.back() + coding::GetVarint64(&p));
    for (std::vector<Date>* times : {&index->first, &index->last}) {
      const int64_t seconds = static_cast<int64_t>(coding::DecodeFixed64(p));
      const int32_t offset = static_cast<int32_t>(coding::DecodeFixed32(p + 8));
      times->emplace_back(seconds, offset);
      p += 12;
    }
  }
}

}  // namespace

bool DetailedBreakout::GrowDay(int64_t day, SavedDay& saved, Serialize& out, PageSink* sink,
                               const std::string& stem, const std::string& title,
                               Settings& settings) {
  using containers_internal::WriteItems;
  const std::string_view bytes = saved.bytes();
  // The day's lines have ended: no block of its arena is kept ready ahead.
  const auto held = day_arenas_.find(day);
  if (held != day_arenas_.end()) held->second->Seal();
  // The hits recorded since, their visitors in key order.
  DayTrails fresh;
  for (DayTrails& d : SplitByDay())
    if (d.day == day) fresh = std::move(d);
  if (fresh.visitors() == 0) return false;
  // Both in key order: visitor by visitor, the saved one (c <= 0), the new
  // one (c >= 0) or both.
  auto order = [&fresh](const DayStoreCursor::Entry* e, size_t j) {
    if (e == nullptr) return 1;
    if (j == fresh.visitors()) return -1;
    const int c = e->key.compare(fresh.keys[j]->view());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };

  // The grown day's visitors, and whether a trail outgrows an int count.
  size_t visitors = 0;
  bool wide = false;
  {
    DayStoreCursor cursor(bytes);
    DayStoreCursor::Entry e;
    bool has = cursor.Next(&e);
    size_t told = 0;  // what `saved` was told is read
    for (size_t j = 0; has || j < fresh.visitors(); ++visitors) {
      const int c = order(has ? &e : nullptr, j);
      int64_t hits = 0;
      if (c >= 0) hits += static_cast<int64_t>(fresh.hits(j++));
      if (c <= 0) {
        hits += e.hits;
        if (e.end - told >= kGrowReadAhead) saved.Done(told = e.end);
        has = cursor.Next(&e);
      }
      wide = wide || hits > INT32_MAX;
    }
    if (!cursor.AtEnd() || visitors > static_cast<size_t>(INT32_MAX)) return false;
    saved.Done(bytes.size());
  }
  WriteStateVersion(out, wide ? kWideCountVersion : GetCurrentVersion());
  WriteItems(out, 0);
  WriteItems(out, static_cast<int>(visitors));

  const DrawSettings how = ReadDrawSettings(settings);
  const DayPageNames names{stem, title};
  std::unique_ptr<PageWriters> writers;
  if (sink != nullptr) writers = std::make_unique<PageWriters>(*sink, kPageWriters);
  std::unique_ptr<TrailPager> pager;
  // Half what a small day drawn whole holds in flight: a grown day is what
  // a rerun draws, and holding less there costs it no time.
  const std::shared_ptr<HeldPool> pool =
      HeldPool::Make(DrawnInFlight(HitsPerPiece(kGrowWindowHits)) / 2);
  // The day's index: each visitor's key, hits, first and last time,
  // packed while the pages are drawn and laid out once they are written.
  std::string packed_index;

  DayStoreCursor cursor(bytes);
  const bool saved_wide = cursor.wide();
  DayStoreCursor::Entry e;
  bool has = cursor.Next(&e);
  size_t j = 0;
  HitArena arena(false);  // the saved hits of a window
  TextInterner texts(kStateTextSlotBits);
  std::vector<DayTrails> window(1);
  std::vector<String> saved_keys;
  struct Item {
    bool saved;
    size_t fresh;  // fresh visitor, or SIZE_MAX
  };
  std::vector<Item> items;
  while (has || j < fresh.visitors()) {
    // A window of whole visitors, about kGrowWindowHits hits.
    items.clear();
    size_t hits = 0, from = SIZE_MAX, to = 0;
    while ((has || j < fresh.visitors()) && (items.empty() || hits < kGrowWindowHits)) {
      const int c = order(has ? &e : nullptr, j);
      Item item{c <= 0, c >= 0 ? j : SIZE_MAX};
      if (c >= 0) hits += fresh.hits(j++);
      if (c <= 0) {
        hits += static_cast<size_t>(e.hits);
        from = std::min(from, e.begin);
        to = e.end;
        has = cursor.Next(&e);
      }
      items.push_back(item);
    }
    Serialize stream(from == SIZE_MAX ? std::string() : std::string(bytes.substr(from, to - from)));
    DayTrails& part = window[0];
    part = DayTrails();
    part.day = day;
    saved_keys.clear();
    saved_keys.reserve(items.size());
    for (const Item& item : items) {
      const String* key = item.fresh != SIZE_MAX ? fresh.keys[item.fresh] : nullptr;
      if (item.saved) {
        String read;
        containers_internal::ReadItems(stream, &read);
        HitTrail trail;
        if (!ReadTrail(
                stream, &arena, [&arena](const Date&) { return &arena; }, texts, saved_wide,
                &trail) ||
            (key != nullptr && read.Compare(*key) != 0))
          return false;
        saved_keys.push_back(read);
        key = &saved_keys.back();
        for (const TrailNode* n = trail.head; n; n = n->next) part.nodes.push_back(n);
      }
      if (item.fresh != SIZE_MAX) {
        const auto* begin = fresh.nodes.data() + fresh.start[item.fresh];
        part.nodes.insert(part.nodes.end(), begin, begin + fresh.hits(item.fresh));
      }
      const size_t start = part.start.back(), count = part.nodes.size() - start;
      part.keys.push_back(key);
      part.start.push_back(part.nodes.size());
      part.first.emplace_back();
      part.last.emplace_back();
      TimeSpan(part.nodes.data() + start, count, &part.first.back(), &part.last.back());
      // The grown visitor as SaveDay writes it.
      WriteItems(out, *key);
      if (wide) {
        WriteItems(out, static_cast<int64_t>(count));
      } else {
        WriteItems(out, static_cast<int>(count));
      }
      for (size_t h = start; h < part.nodes.size(); ++h) {
        const TrailHit& hit = part.nodes[h]->data;
        WriteItems(out, hit.first);
        WriteItems(out, hit.second.first);
        WriteItems(out, hit.second.second);
      }
      PackIndexEntry(&packed_index, key->view(), count, part.first.back(), part.last.back());
    }
    if (!stream.AtEnd()) return false;
    if (writers) DrawTrails(*writers, names, how, window, *pool, pager, [](size_t) {});
    part = DayTrails();
    arena.Clear();
    if (to > 0) saved.Done(to);
  }
  bool ok = true;
  if (writers) {
    pager->Finish();
    ok = writers->Finish();
  }
  std::vector<String> index_keys;
  DayTrails index;
  index.day = day;
  UnpackIndex(packed_index, visitors, &index_keys, &index);
  std::string().swap(packed_index);
  if (writers) ok = WriteDayIndex(*sink, names, index, pager->first_page()) && ok;
  // The day let go of: the totals and visitors those of the grown day.
  LetGo(day, nullptr);
  released_days_[day] = DayTotals{index.visitors(), index.start.back()};
  std::vector<std::string_view> keys;
  keys.reserve(index_keys.size());
  for (const String& key : index_keys) keys.push_back(key.view());
  released_visitors_.Add(std::move(keys));
  (void)ok;  // the sink keeps what failed
  return !out.Failed();
}

bool DetailedBreakout::OutputPages(PageSink& sink, const std::string& stem,
                                   const std::string& title, Settings& settings) {
  const DayPageNames names{stem, title};
  const std::vector<DayTrails> days = SplitByDay();
  bool ok = WriteDays(sink, names, settings, days);
  // The calendar covers the days let go of too.
  std::vector<DaySummary> summary;
  for (const auto& d : AllDayTotals())
    summary.push_back(DaySummary{d.first, d.second.visitors, d.second.hits});
  WriteCalendar(sink, names, summary);
  (void)ok;  // the sink keeps what failed
  return true;
}

bool DetailedBreakout::OutputDayPages(PageSink& sink, const std::string& stem,
                                      const std::string& title, Settings& settings, int64_t day) {
  // A day drawn on its own is one whose lines have ended: no block of its
  // arena is kept ready ahead while its pages are made.
  const auto held = day_arenas_.find(day);
  if (held != day_arenas_.end()) held->second->Seal();
  std::vector<DayTrails> days = SplitByDay();
  for (DayTrails& d : days) {
    if (d.day != day) continue;
    std::vector<DayTrails> one;
    one.push_back(std::move(d));
    WriteDays(sink, DayPageNames{stem, title}, settings, one);
    return true;
  }
  return false;
}
