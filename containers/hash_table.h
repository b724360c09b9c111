// ChainedHashTable: keys to values, chained in buckets that are lists of
// pairs. The newest entry of a bucket is its head. The table grows to
// 2n + 1 buckets as soon as it holds more than 1.5 entries per bucket, and
// shrinks only when an entry is removed (to the entry count, or the next odd
// number, once fewer than a third of the buckets would be used and more than
// 15 entries remain). Growth relinks the existing nodes, it copies nothing.
//
// Table wraps one ChainedHashTable and adds a default value: the index
// operator stores it for a key that is missing.
//
// Iteration runs bucket by bucket in ascending index, head to tail.
#ifndef BREAKOUT_CONTAINERS_HASH_TABLE_H_
#define BREAKOUT_CONTAINERS_HASH_TABLE_H_

#include <cstdint>
#include <ostream>
#include <utility>

#include "containers/data_pair.h"
#include "containers/linked_list.h"
#include "containers/object.h"

template <class K, class V>
class ChainedHashTable : public Object {
 public:
  typedef int (*HashFunction)(const K&, int);
  typedef DataPair<K, V> Entry;
  typedef LinkedList<Entry> Bucket;
  static constexpr int kInitialBuckets = 17;

  explicit ChainedHashTable(HashFunction hash)
      : hashFunction(hash),
        buckets(new Bucket[kInitialBuckets]),
        bucketCount(kInitialBuckets),
        entryCount(0) {}
  ChainedHashTable(const ChainedHashTable&) = delete;
  ChainedHashTable& operator=(const ChainedHashTable&) = delete;
  ~ChainedHashTable() override { delete[] buckets; }

  Bucket& BucketOf(const K& key) const { return buckets[hashFunction(key, bucketCount)]; }

  LLLink<Entry>* FindNode(const K& key) const {
    for (LLLink<Entry>* n = BucketOf(key).head; n; n = n->next) {
      if (containers_internal::CompareValues(n->data.first, key) == 0) return n;
    }
    return nullptr;
  }
  V* Find(const K& key) const {
    LLLink<Entry>* n = FindNode(key);
    return n ? &n->data.second : nullptr;
  }

  // Stores (key, value) unless the key is present; returns the stored value.
  V* Add(const K& key, const V& value) {
    if (LLLink<Entry>* n = FindNode(key)) return &n->data.second;
    return Insert(new LLLink<Entry>(Entry(key, value)));
  }
  V* Add(const K& key, V&& value) {
    if (LLLink<Entry>* n = FindNode(key)) return &n->data.second;
    return Insert(new LLLink<Entry>(Entry(K(key), std::move(value))));
  }

  void Remove(const K& key) {
    Bucket& b = BucketOf(key);
    LLLink<Entry>* n = b.head;
    bool removed = false;
    while (n) {
      LLLink<Entry>* next = n->next;
      if (containers_internal::CompareValues(n->data.first, key) == 0) {
        b.RemoveNode(n);
        removed = true;
      }
      n = next;
    }
    if (!removed) return;
    --entryCount;
    int e = entryCount;
    if (e < bucketCount / 3 && e > 15) Resize(e % 2 ? e : e + 1);
  }

  void Set(const K& key, const V& value) {
    Remove(key);
    Add(key, value);
  }
  void Set(const K& key, V&& value) {
    Remove(key);
    Add(key, std::move(value));
  }

  void Resize(int n) {
    if (n < 1) n = 1;
    Bucket* fresh = new Bucket[n];
    for (int i = 0; i < bucketCount; ++i) {
      Bucket& old = buckets[i];
      while (LLLink<Entry>* node = old.head) {
        old.Unlink(node);
        fresh[hashFunction(node->data.first, n)].AddToHead(node);
      }
    }
    delete[] buckets;
    buckets = fresh;
    bucketCount = n;
  }

  void ClearTable() {
    for (int i = 0; i < bucketCount; ++i) buckets[i].ClearList();
    entryCount = 0;
  }

  int Compare(const Object&) const override { return 0; }
  std::ostream& print(std::ostream& out) const override {
    for (int i = 0; i < bucketCount; ++i) buckets[i].print(out);
    return out;
  }

  HashFunction hashFunction;
  Bucket* buckets;
  int bucketCount;
  int entryCount;

 private:
  V* Insert(LLLink<Entry>* node) {
    BucketOf(node->data.first).AddToHead(node);
    ++entryCount;
    if (static_cast<int64_t>(entryCount) > static_cast<int64_t>(bucketCount) * 3 / 2) {
      Resize(2 * entryCount + 1);
    }
    return &node->data.second;
  }
};

template <class K, class V>
class ChainedHashTableIterator {
 public:
  typedef DataPair<K, V> Entry;
  explicit ChainedHashTableIterator(const ChainedHashTable<K, V>& t)
      : table(&t), bucketIndex(-1), node(nullptr) {
    Advance();
  }
  bool Valid() const { return bucketIndex >= 0; }
  const K& Key() const { return node->data.first; }
  V& Value() const { return node->data.second; }
  Entry& Current() const { return node->data; }
  void Advance() {
    if (bucketIndex == -2) return;
    if (node && node->next) {
      node = node->next;
      return;
    }
    for (int i = bucketIndex + 1; i < table->bucketCount; ++i) {
      if (table->buckets[i].head) {
        bucketIndex = i;
        node = table->buckets[i].head;
        return;
      }
    }
    bucketIndex = -2;
    node = nullptr;
  }

  const ChainedHashTable<K, V>* table;
  int bucketIndex;
  LLLink<Entry>* node;
};

template <class K, class V>
class Table : public Object {
 public:
  typedef typename ChainedHashTable<K, V>::HashFunction HashFunction;

  explicit Table(HashFunction hash) : table(hash), hasDefault(0), defaultValue() {}
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() override = default;

  V* Find(const K& key) const { return table.Find(key); }
  V* Add(const K& key, const V& value) { return table.Add(key, value); }
  V* Add(const K& key, V&& value) { return table.Add(key, std::move(value)); }
  void Remove(const K& key) { table.Remove(key); }
  void Set(const K& key, const V& value) { table.Set(key, value); }
  void Set(const K& key, V&& value) { table.Set(key, std::move(value)); }
  void Resize(int n) { table.Resize(n); }
  void ClearTable() { table.ClearTable(); }
  void SetDefault(const V& value) {
    hasDefault = 1;
    defaultValue = value;
  }
  // Finds the entry, or stores a copy of defaultValue under the key first.
  V& operator[](const K& key) {
    if (V* v = table.Find(key)) return *v;
    return *table.Add(key, defaultValue);
  }
  int Count() const { return table.entryCount; }

  int Compare(const Object&) const override { return 0; }
  std::ostream& print(std::ostream& out) const override {
    for (ChainedHashTableIterator<K, V> it(table); it.Valid(); it.Advance()) {
      out << "(";
      containers_internal::PrintValue(out, it.Key());
      out << ",";
      containers_internal::PrintValue(out, it.Value());
      out << ") ";
    }
    return out << std::endl;
  }

  ChainedHashTable<K, V> table;
  int hasDefault;
  V defaultValue;
};

#endif  // BREAKOUT_CONTAINERS_HASH_TABLE_H_
