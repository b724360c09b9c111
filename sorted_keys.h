// SortedKeys: a set of byte strings held in order and packed. Each key
// keeps only what differs from the key before it (the length they share,
// then the rest), so that a set of many similar keys (visitor addresses)
// costs a few bytes a key rather than a string each. The keys are packed
// in blocks of about a block's bytes, each block's first key whole. Keys
// are read back in order with a Cursor; adding keys makes anew the blocks
// from the first new key on, one block at a time, each old one let go of
// once it is read: the set is never held twice.
#ifndef BREAKOUT_SORTED_KEYS_H_
#define BREAKOUT_SORTED_KEYS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class SortedKeys {
 public:
  static constexpr size_t kBlockBytes = 64 * 1024;

  explicit SortedKeys(size_t block_bytes = kBlockBytes) : block_bytes_(block_bytes) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear();
  void swap(SortedKeys& other);

  // Adds `keys`, in any order, repeats and keys already in allowed. Only
  // when one is new are blocks made anew: the block holding the first new
  // key and those after it.
  void Add(std::vector<std::string_view> keys);
  // Appends a key after every key in the set; false, and nothing added,
  // unless it is greater than the last one.
  bool Append(std::string_view key);
  // Gives back the room kept for keys to come.
  void ShrinkToFit();
  // How many of `sorted` (in order, no repeats) the set does not hold.
  size_t CountMissing(const std::vector<std::string_view>& sorted) const;

  // The keys in order: while Next() is true, key() is the next one (valid
  // until the following Next()).
  class Cursor {
   public:
    explicit Cursor(const SortedKeys& keys, size_t block = 0) : keys_(keys), block_(block) {}
    bool Next();
    std::string_view key() const { return key_; }
    // The block key() is in.
    size_t block() const { return block_; }

   private:
    const SortedKeys& keys_;
    size_t block_;
    size_t at_ = 0;  // where the next key starts in its block
    std::string key_;
  };

 private:
  // Starts a block when the last one is full: its first key whole.
  void AppendBlockAware(std::string_view key);

  size_t block_bytes_;
  std::vector<std::string> blocks_;
  size_t count_ = 0;
  std::string last_;
};

#endif  // BREAKOUT_SORTED_KEYS_H_
