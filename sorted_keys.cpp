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
  from_ = at_;
  ++index_;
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
  Cursor old(*this);
  bool more = old.Next();
  auto add = keys.begin();
  // The keys held before the first new one stay as they are.
  std::string before;  // the key before old.key()
  for (; add != keys.end(); ++add) {
    while (more && old.key() < *add) {
      before.assign(old.key());
      more = old.Next();
    }
    if (!more || old.key() != *add) break;
  }
  if (add == keys.end()) return;
  SortedKeys all;
  all.bytes_.reserve(bytes_.size() + bytes_.size() / 8 + 16 * static_cast<size_t>(keys.end() - add));
  if (more) {
    // Up to old.key(), which is after *add: copied, and the last of them
    // is what the next key is coded against.
    all.bytes_.assign(bytes_, 0, old.from_);
    all.count_ = old.index_ - 1;
    all.last_ = std::move(before);
  } else {
    all.bytes_ = bytes_;
    all.count_ = count_;
    all.last_ = last_;
  }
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
