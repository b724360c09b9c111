// SortedKeys: a set of byte strings held in order and packed. Each key
// keeps only what differs from the key before it (the length they share,
// then the rest), so that a set of many similar keys (visitor addresses)
// costs a few bytes a key rather than a string each. Keys are read back in
// order with a Cursor; adding keys makes the set anew, the old and the new
// one held meanwhile.
#ifndef BREAKOUT_SORTED_KEYS_H_
#define BREAKOUT_SORTED_KEYS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class SortedKeys {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear();
  void swap(SortedKeys& other);

  // Adds `keys`, in any order, repeats and keys already in allowed. Only
  // when one is new is the set made anew (the keys before it copied as
  // they are packed).
  void Add(std::vector<std::string_view> keys);
  // Appends a key after every key in the set; false, and nothing added,
  // unless it is greater than the last one.
  bool Append(std::string_view key);
  // Gives back the room kept for keys to come.
  void ShrinkToFit() { bytes_.shrink_to_fit(); }
  // How many of `sorted` (in order, no repeats) the set does not hold.
  size_t CountMissing(const std::vector<std::string_view>& sorted) const;

  // The keys in order: while Next() is true, key() is the next one (valid
  // until the following Next()).
  class Cursor {
   public:
    explicit Cursor(const SortedKeys& keys) : keys_(keys) {}
    bool Next();
    std::string_view key() const { return key_; }

   private:
    friend class SortedKeys;
    const SortedKeys& keys_;
    size_t at_ = 0;   // where the next key starts
    size_t from_ = 0;  // where key() starts
    size_t index_ = 0;  // keys read
    std::string key_;
  };

 private:
  std::string bytes_;
  size_t count_ = 0;
  std::string last_;
};

#endif  // BREAKOUT_SORTED_KEYS_H_
