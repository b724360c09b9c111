// SortedKeys: a set of texts in ascending byte order, held as one run of
// bytes and where each text ends, so that a set of many short texts costs
// their bytes and eight more each, not a string object each.
#ifndef BREAKOUT_SORTED_KEYS_H_
#define BREAKOUT_SORTED_KEYS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class SortedKeys {
 public:
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : static_cast<size_t>(ends_[i - 1]);
    return std::string_view(bytes_).substr(begin, static_cast<size_t>(ends_[i]) - begin);
  }
  bool Contains(std::string_view key) const {
    size_t lo = 0, hi = size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if ((*this)[mid] < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < size() && (*this)[lo] == key;
  }
  void Reserve(size_t keys, size_t bytes) {
    ends_.reserve(keys);
    bytes_.reserve(bytes);
  }
  // Adds a key above every key held; false (nothing added) otherwise.
  bool Append(std::string_view key) {
    if (!ends_.empty() && !((*this)[size() - 1] < key)) return false;
    bytes_.append(key);
    ends_.push_back(bytes_.size());
    return true;
  }
  void Clear() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    ends_.clear();
    ends_.shrink_to_fit();
  }
  void Swap(SortedKeys& other) {
    bytes_.swap(other.bytes_);
    ends_.swap(other.ends_);
  }
  // Adds `keys` (in any order, repeats allowed).
  void Add(std::vector<std::string_view> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    size_t bytes = bytes_.size();
    for (std::string_view k : keys) bytes += k.size();
    SortedKeys all;
    all.Reserve(size() + keys.size(), bytes);
    size_t i = 0, j = 0;
    while (i < size() || j < keys.size()) {
      if (j == keys.size() || (i < size() && (*this)[i] < keys[j])) {
        all.Append((*this)[i++]);
      } else {
        if (i < size() && (*this)[i] == keys[j]) ++i;
        all.Append(keys[j++]);
      }
    }
    Swap(all);
  }

 private:
  std::string bytes_;
  std::vector<uint64_t> ends_;
};

#endif  // BREAKOUT_SORTED_KEYS_H_
