#include "sorted_keys.h"

#include <algorithm>

#include "util/coding.h"

void SortedKeys::clear() {
  std::string().swap(bytes_);
  std::string().swap(last_);
  count_ = 0;
}

void SortedKeys::swap(SortedKeys& other) {
  bytes_.swap(other.bytes_);
  last_.swap(other.last_);
  std::swap(count_, other.count_);
}

bool SortedKeys::Append(std::string_view key) {
  if (count_ > 0 && !(std::string_view(last_) < key)) return false;
  size_t shared = 0;
  const size_t most = std::min(last_.size(), key.size());
  while (shared < most && last_[shared] == key[shared]) ++shared;
  coding::PutVarint64(&bytes_, shared);
  coding::PutVarint64(&bytes_, key.size() - shared);
  bytes_.append(key.substr(shared));
  last_.assign(key);
  ++count_;
  return true;
}

bool SortedKeys::Cursor::Next() {
  if (at_ >= keys_.bytes_.size()) return false;
  const char* p = keys_.bytes_.data() + at_;
  const size_t shared = coding::GetVarint64(&p);
  const size_t rest = coding::GetVarint64(&p);
  key_.resize(shared);
  key_.append(p, rest);
  at_ = static_cast<size_t>(p + rest - keys_.bytes_.data());
  return true;
}

void SortedKeys::Add(std::vector<std::string_view> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.empty()) return;
  SortedKeys all;
  all.bytes_.reserve(bytes_.size() + bytes_.size() / 8 + 16 * keys.size());
  Cursor old(*this);
  bool more = old.Next();
  auto add = keys.begin();
  while (more || add != keys.end()) {
    if (add == keys.end() || (more && old.key() < *add)) {
      all.Append(old.key());
      more = old.Next();
    } else {
      if (more && old.key() == *add) more = old.Next();
      all.Append(*add++);
    }
  }
  // (Not shrunk to fit: that would hold a third copy of the set for a
  // moment, to save the little the estimate above leaves over.)
  swap(all);
}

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
