// SortedKeys: a set of texts in ascending byte order, held as runs of
// bytes and where each text ends, so that a set of many short texts costs
// their bytes and eight more each, not a string object each. Texts added
// later go into a second, small run, so that adding a few to many does not
// copy the many; the runs are joined once the second grows large.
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
  size_t size() const { return base_.size() + more_.size(); }
  bool Contains(std::string_view key) const { return base_.Contains(key) || more_.Contains(key); }
  void Reserve(size_t keys, size_t bytes) { base_.Reserve(keys, bytes); }
  // Adds a key above every key held; false (nothing added) otherwise.
  bool Append(std::string_view key) {
    if (!more_.empty()) Join();
    return base_.Append(key);
  }
  void Clear() {
    base_ = Run();
    more_ = Run();
  }
  void Swap(SortedKeys& other) {
    std::swap(base_, other.base_);
    std::swap(more_, other.more_);
  }
  // Adds `keys` (in any order, repeats allowed).
  void Add(std::vector<std::string_view> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [this](std::string_view k) { return base_.Contains(k); }),
               keys.end());
    more_ = Run::Union(more_, keys);
    if (more_.size() > base_.size() / 8) Join();
  }
  // Calls visit(key) for every key, in order.
  template <class Visit>
  void ForEach(Visit&& visit) const {
    size_t i = 0, j = 0;
    while (i < base_.size() || j < more_.size()) {
      if (j == more_.size() || (i < base_.size() && base_[i] < more_[j])) {
        visit(base_[i++]);
      } else {
        visit(more_[j++]);
      }
    }
  }

 private:
  class Run {
   public:
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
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
    bool Append(std::string_view key) {
      if (!ends_.empty() && !((*this)[size() - 1] < key)) return false;
      bytes_.append(key);
      ends_.push_back(bytes_.size());
      return true;
    }
    // The keys of `a` and of `b` (ascending, unique), in order, each once.
    template <class Keys>
    static Run Union(const Run& a, const Keys& b) {
      size_t bytes = a.bytes_.size();
      for (size_t j = 0; j < b.size(); ++j) bytes += b[j].size();
      Run all;
      all.Reserve(a.size() + b.size(), bytes);
      size_t i = 0, j = 0;
      while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i] < b[j])) {
          all.Append(a[i++]);
        } else {
          if (i < a.size() && a[i] == b[j]) ++i;
          all.Append(b[j++]);
        }
      }
      return all;
    }

   private:
    std::string bytes_;
    std::vector<uint64_t> ends_;
  };

  void Join() {
    base_ = Run::Union(base_, more_);
    more_ = Run();
  }

  Run base_;  // most keys
  Run more_;  // keys added since base_ was joined: none of base_'s
};

#endif  // BREAKOUT_SORTED_KEYS_H_
