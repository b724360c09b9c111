// HitTrail: one visitor's hits (time, (URL, referrer)) in recording order,
// a singly linked list whose nodes a HitArena holds. Nodes are packed into
// the arena's blocks, so a hit costs its 64 bytes and no allocation of its
// own; the texts are shared, not copied.
//
// A trail never frees a node: nodes live until their arena is cleared or
// destroyed, and a trail must not outlive that. A copy is deep (its own
// nodes, in the same arena); assigning to a trail leaves its old nodes to
// the arena. A trail made without an arena stays empty: Append needs one.
#ifndef BREAKOUT_HIT_TRAIL_H_
#define BREAKOUT_HIT_TRAIL_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include "host/date.h"
#include "host/string.h"

// A hit: (time, (URL, referrer)).
typedef std::pair<Date, std::pair<String, String> > TrailHit;

struct TrailNode {
  TrailHit data;
  TrailNode* next;
};

// An arena that has begun to fill full blocks has the next one made ready
// on a thread of its own (mapped, and its memory faulted in there): the
// kernel's clearing of fresh memory is then not done on the thread that
// adds the nodes. At most one block is ready ahead; it goes back with the
// arena's blocks, or at once when the arena is sealed.
class HitArena {
 public:
  HitArena() = default;
  // With `ahead` false, no block is made ready ahead: for an arena filled
  // a little at a time and cleared (no thread's time is saved there).
  explicit HitArena(bool ahead) : ahead_wanted_(ahead) {}
  HitArena(const HitArena&) = delete;
  HitArena& operator=(const HitArena&) = delete;
  ~HitArena() { Clear(); }

  // A new node holding the hit, its next null.
  TrailNode* New(const Date& time, const String& url, const String& referrer);
  // Destroys every node.
  void Clear();
  // Gives back the block made ready ahead, if any: for an arena that is
  // done growing, or not likely to grow much. Nodes may still be added;
  // the next full block is then mapped when it is needed.
  void Seal();
  // The bytes the blocks take (not the block ready ahead).
  size_t BlockBytes() const;
  // Full blocks mapped by all arenas of the process now, those ready ahead
  // included.
  static size_t MappedFullBlocks();

 private:
  struct Block {
    TrailNode* nodes;
    size_t used;
    size_t capacity;
  };
  TrailNode* Grow();
  // The block made ready ahead (null when none is, or making it failed),
  // once the thread that made it is done.
  void* TakeAhead();
  void MakeAhead();

  std::vector<Block> blocks_;
  bool ahead_wanted_ = true;
  std::thread ahead_thread_;
  void* ahead_ = nullptr;  // written by ahead_thread_ alone while it runs
};

class HitTrail {
 public:
  typedef TrailNode Node;

  HitTrail() = default;
  explicit HitTrail(HitArena* arena) : arena_(arena) {}
  HitTrail(const HitTrail& other);
  HitTrail(HitTrail&& other) noexcept;
  HitTrail& operator=(const HitTrail& other);
  HitTrail& operator=(HitTrail&& other) noexcept;
  ~HitTrail() = default;

  void Append(const Date& time, const String& url, const String& referrer);
  // Appends a hit whose node `arena` holds (the trail's own arena still
  // holds the nodes of copies).
  void Append(HitArena* arena, const Date& time, const String& url, const String& referrer);
  // Unlinks every hit for which drop(hit) is true, keeping the others'
  // order; returns how many were unlinked. Their nodes stay in their arena.
  template <class Drop>
  int Unlink(Drop&& drop) {
    Node** link = &head;
    Node* last = nullptr;
    int dropped = 0;
    while (Node* n = *link) {
      if (drop(n->data)) {
        *link = n->next;
        ++dropped;
      } else {
        last = n;
        link = &n->next;
      }
    }
    tail = last;
    count -= dropped;
    return dropped;
  }

  // Each hit as "time:url:referrer", one a line.
  std::ostream& print(std::ostream& out) const;

  Node* head = nullptr;
  Node* tail = nullptr;
  int64_t count = 0;

 private:
  void AppendAll(const HitTrail& other);

  HitArena* arena_ = nullptr;
};

#endif  // BREAKOUT_HIT_TRAIL_H_
