#include "hit_trail.h"

#include <algorithm>
#include <new>

namespace {

// Blocks start small, for the many instances that see few hits, and grow
// to this many nodes (256 KiB).
constexpr size_t kFirstBlock = 16;
constexpr size_t kLargestBlock = 4096;

}  // namespace

TrailNode* HitArena::Grow() {
  const size_t capacity =
      blocks_.empty() ? kFirstBlock : std::min(2 * blocks_.back().capacity, kLargestBlock);
  void* memory = ::operator new(capacity * sizeof(TrailNode));
  blocks_.push_back(Block{static_cast<TrailNode*>(memory), 0, capacity});
  return blocks_.back().nodes;
}

TrailNode* HitArena::New(const Date& time, const String& url, const String& referrer) {
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) Grow();
  Block& block = blocks_.back();
  TrailNode* node = block.nodes + block.used;
  new (node) TrailNode{TrailHit(time, std::pair<String, String>(url, referrer)), nullptr};
  ++block.used;
  return node;
}

void HitArena::Clear() {
  for (Block& block : blocks_) {
    for (size_t i = 0; i < block.used; ++i) block.nodes[i].~TrailNode();
    ::operator delete(block.nodes);
  }
  blocks_.clear();
}

size_t HitArena::BlockBytes() const {
  size_t bytes = 0;
  for (const Block& block : blocks_) bytes += block.capacity * sizeof(TrailNode);
  return bytes;
}

HitTrail::HitTrail(const HitTrail& other) : arena_(other.arena_) { AppendAll(other); }

HitTrail::HitTrail(HitTrail&& other) noexcept
    : head(other.head), tail(other.tail), count(other.count), arena_(other.arena_) {
  other.head = other.tail = nullptr;
  other.count = 0;
}

HitTrail& HitTrail::operator=(const HitTrail& other) {
  if (this == &other) return *this;
  head = tail = nullptr;
  count = 0;
  arena_ = other.arena_;
  AppendAll(other);
  return *this;
}

HitTrail& HitTrail::operator=(HitTrail&& other) noexcept {
  if (this == &other) return *this;
  head = other.head;
  tail = other.tail;
  count = other.count;
  arena_ = other.arena_;
  other.head = other.tail = nullptr;
  other.count = 0;
  return *this;
}

void HitTrail::AppendAll(const HitTrail& other) {
  for (const Node* n = other.head; n; n = n->next) {
    Append(n->data.first, n->data.second.first, n->data.second.second);
  }
}

void HitTrail::Append(const Date& time, const String& url, const String& referrer) {
  if (!arena_) return;
  Node* node = arena_->New(time, url, referrer);
  if (tail) tail->next = node;
  else head = node;
  tail = node;
  ++count;
}

std::ostream& HitTrail::print(std::ostream& out) const {
  for (const Node* n = head; n; n = n->next) {
    n->data.first.print(out);
    out << ':' << n->data.second.first << ':' << n->data.second.second << '\n';
  }
  return out;
}
