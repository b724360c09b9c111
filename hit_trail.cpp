#include "hit_trail.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <system_error>

namespace {

// Blocks start small, for the many instances that see few hits, and grow
// to full blocks of 2 MiB, aligned so that the kernel may back each with
// one huge page: a million hits then cost a few dozen page faults, not
// twelve thousand.
constexpr size_t kFirstBlock = 16;
constexpr size_t kFullBytes = 2u << 20;
constexpr size_t kFullBlock = kFullBytes / sizeof(TrailNode);

// Full blocks mapped now, by every arena.
std::atomic<size_t> mapped_full_blocks{0};

// A full block straight from the system, aligned to its size, so that it
// goes back to the system when its arena is cleared: a store that lets go
// of a day's hits while it takes the next day's does not keep the memory
// of every day it saw (as blocks from the heap would, between the others).
void* MapFullBlock() {
  // Twice the size, and the parts before and after an aligned block given back.
  void* mapped =
      mmap(nullptr, 2 * kFullBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kFullBytes - 1) & ~(uintptr_t{kFullBytes} - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t end = start + 2 * kFullBytes;
  if (end > aligned + kFullBytes)
    munmap(reinterpret_cast<void*>(aligned + kFullBytes), end - aligned - kFullBytes);
  void* memory = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(memory, kFullBytes, MADV_HUGEPAGE);
#endif
  mapped_full_blocks.fetch_add(1, std::memory_order_relaxed);
  return memory;
}

void UnmapFullBlock(void* memory) {
  munmap(memory, kFullBytes);
  mapped_full_blocks.fetch_sub(1, std::memory_order_relaxed);
}

// A full block whose memory is faulted in: a write to each page (one huge
// page, where the kernel gives one, takes the first write).
void* MapFaultedFullBlock() {
  void* memory = MapFullBlock();
  if (memory == nullptr) return nullptr;
  volatile char* bytes = static_cast<volatile char*>(memory);
  for (size_t at = 0; at < kFullBytes; at += 4096) bytes[at] = 0;
  return memory;
}

}  // namespace

TrailNode* HitArena::Grow() {
  size_t capacity =
      blocks_.empty() ? kFirstBlock : std::min(2 * blocks_.back().capacity, kFullBlock);
  void* memory;
  if (capacity * sizeof(TrailNode) >= kFullBytes / 2) {
    capacity = kFullBlock;
    memory = TakeAhead();
    if (memory == nullptr) memory = MapFullBlock();
    if (memory != nullptr && ahead_wanted_) MakeAhead();
  } else {
    memory = std::malloc(capacity * sizeof(TrailNode));
    // The next block is a full one.
    if (memory != nullptr && ahead_wanted_ && 2 * capacity * sizeof(TrailNode) >= kFullBytes / 2 &&
        !ahead_thread_.joinable() && ahead_ == nullptr)
      MakeAhead();
  }
  if (memory == nullptr) throw std::bad_alloc();
  blocks_.push_back(Block{static_cast<TrailNode*>(memory), 0, capacity});
  return blocks_.back().nodes;
}

void* HitArena::TakeAhead() {
  if (ahead_thread_.joinable()) ahead_thread_.join();
  void* memory = ahead_;
  ahead_ = nullptr;
  return memory;
}

void HitArena::MakeAhead() {
  try {
    ahead_thread_ = std::thread([this] { ahead_ = MapFaultedFullBlock(); });
  } catch (const std::system_error&) {
    // No thread to spare: the next block is mapped when it is needed.
  }
}

void HitArena::Seal() {
  if (void* memory = TakeAhead()) UnmapFullBlock(memory);
}

size_t HitArena::MappedFullBlocks() { return mapped_full_blocks.load(std::memory_order_relaxed); }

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
    if (block.capacity == kFullBlock) {
      UnmapFullBlock(block.nodes);
    } else {
      std::free(block.nodes);
    }
  }
  blocks_.clear();
  Seal();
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
  Append(arena_, time, url, referrer);
}

void HitTrail::Append(HitArena* arena, const Date& time, const String& url,
                      const String& referrer) {
  Node* node = arena->New(time, url, referrer);
  if (tail)
    tail->next = node;
  else
    head = node;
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
