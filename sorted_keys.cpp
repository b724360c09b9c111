/*
 * Packs ordered keys into blocks as differences from the key before, and unpacks them through a
 * cursor. Both ways of adding end in one private append, which leaves ordering to its callers and
 * measures against the last key, held whole. Bulk adding merges held and new keys into a scratch
 * set, then splices its blocks in.
 */
#include "sorted_keys.h"

#include <algorithm>
#include <iterator>

#include "util/coding.h"

void SortedKeys::clear() {
  std::vector<std::string>().swap(blocks_);
  std::string().swap(last_);
  count_ = 0;
}

void SortedKeys::swap(SortedKeys& other) {
  std::swap(block_bytes_, other.block_bytes_);
  blocks_.swap(other.blocks_);
  last_.swap(other.last_);
  std::swap(count_, other.count_);
}

bool SortedKeys::Append(std::string_view key) {
  // The count is tested because an empty string may be the first key, yet is not greater than an
  // empty last_.
  if (count_ > 0 && !(std::string_view(last_) < key)) return false;
  AppendBlockAware(key);
  return true;
}

void SortedKeys::AppendBlockAware(std::string_view key) {
  if (blocks_.empty() || blocks_.back().size() >= block_bytes_) blocks_.emplace_back();
  std::string& block = blocks_.back();
  size_t shared = 0;
  if (!block.empty()) {
    const size_t most = std::min(last_.size(), key.size());
    while (shared < most && last_[shared] == key[shared]) ++shared;
  }
  coding::PutVarint64(&block, shared);
  coding::PutVarint64(&block, key.size() - shared);
  block.append(key.substr(shared));
  last_.assign(key);
  ++count_;
}

void SortedKeys::ShrinkToFit() {
  for (std::string& block : blocks_) block.shrink_to_fit();
  blocks_.shrink_to_fit();
}

bool SortedKeys::Cursor::Next() {
  const std::vector<std::string>& blocks = keys_.blocks_;
  while (block_ < blocks.size() && at_ >= blocks[block_].size()) {
    ++block_;
    at_ = 0;
  }
  if (block_ >= blocks.size()) return false;
  const std::string& block = blocks[block_];
  const char* p = block.data() + at_;
  const size_t shared = coding::GetVarint64(&p);
  const size_t rest = coding::GetVarint64(&p);
  // key_ still holds the previous key, so cutting it leaves the shared prefix.
  key_.resize(shared);
  key_.append(p, rest);
  at_ = static_cast<size_t>(p + rest - block.data());
  return true;
}

void SortedKeys::Add(std::vector<std::string_view> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // The first new key, and the first held key after it.
  Cursor old(*this);
  bool more = old.Next();
  auto add = keys.begin();
  for (; add != keys.end(); ++add) {
    while (more && old.key() < *add) more = old.Next();
    if (!more || old.key() != *add) break;
  }
  if (add == keys.end()) return;
  if (!more) {
    // All after the last key held.
    for (; add != keys.end(); ++add) AppendBlockAware(*add);
    return;
  }
  // The blocks before the one the first new key goes into stay; from that
  // one on they are made anew, each old one let go of once read.
  const size_t from = old.block();
  // Starts empty, so its first key is whole and its blocks can follow the kept ones.
  SortedKeys rest(block_bytes_);
  Cursor held(*this, from);
  bool has = held.Next();
  size_t read = 0;  // held keys of those blocks
  size_t released = from;
  while (has || add != keys.end()) {
    if (add == keys.end() || (has && held.key() < *add)) {
      rest.AppendBlockAware(held.key());
      ++read;
      has = held.Next();
    } else {
      if (has && held.key() == *add) {
        ++read;
        has = held.Next();
      }
      rest.AppendBlockAware(*add++);
    }
    // Only blocks behind the cursor are emptied; their places stay, so its index holds.
    for (; released < held.block() && released < blocks_.size(); ++released)
      std::string().swap(blocks_[released]);
  }
  // With 10 keys held, 4 of them reread and 1 new, 6 + 5 gives 11.
  const size_t before = count_ - read;
  blocks_.resize(from);
  blocks_.insert(blocks_.end(), std::make_move_iterator(rest.blocks_.begin()),
                 std::make_move_iterator(rest.blocks_.end()));
  count_ = before + rest.count_;
  last_ = std::move(rest.last_);
}

// The cursor never goes back, so a key out of order could count as missing though held.
size_t SortedKeys::CountMissing(const std::vector<std::string_view>& sorted) const {
  size_t missing = 0;
  Cursor held(*this);
  bool more = held.Next();
  for (std::string_view key : sorted) {
    while (more && held.key() < key) more = held.Next();
    if (!more || held.key() != key) ++missing;
  }
  return missing;
}
