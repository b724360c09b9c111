// Stream operators that write lists and tables as items of a Serialize
// stream and read them back (record layout: doc/serialize.md).
//
// A table record is hasDefault, the default value when hasDefault is not 0,
// the entry count and the entries (key, value). A list record is the count
// and the elements. Ints are tag-1 items of 4 bytes, 64-bit counts (int64_t)
// tag-4 items of 8 bytes; strings and dates are the items of their own
// SaveState / Save.
//
// Readers trust nothing: a count below zero or above what the remaining
// bytes can hold fails the stream, and every loop stops at the first failed
// read. After a failure the target holds what was read before it; owners
// check Serialize::Failed() and reset.
#ifndef BREAKOUT_CONTAINERS_SERIALIZATION_H_
#define BREAKOUT_CONTAINERS_SERIALIZATION_H_

#include <cstdint>
#include <utility>

#include "containers/data_pair.h"
#include "containers/hash_table.h"
#include "containers/linked_list.h"
#include "host/date.h"
#include "host/serialize.h"
#include "host/string.h"

namespace containers_internal {

constexpr unsigned char kTagInt = 1;
constexpr unsigned char kTagInt64 = 4;

inline void WriteItems(Serialize& s, int v) { s.WriteFixed32(kTagInt, static_cast<uint32_t>(v)); }
inline void ReadItems(Serialize& s, int* v) { *v = static_cast<int32_t>(s.ReadFixed32(kTagInt)); }
inline void WriteItems(Serialize& s, int64_t v) {
  s.WriteFixed64(kTagInt64, static_cast<uint64_t>(v));
}
inline void ReadItems(Serialize& s, int64_t* v) {
  *v = static_cast<int64_t>(s.ReadFixed64(kTagInt64));
}
inline void WriteItems(Serialize& s, const String& v) { v.SaveState(s); }
inline void ReadItems(Serialize& s, String* v) { v->RestoreState(s); }
inline void WriteItems(Serialize& s, const Date& v) { v.Save(s); }
inline void ReadItems(Serialize& s, Date* v) { v->Restore(s); }

template <class A, class B>
void WriteItems(Serialize& s, const DataPair<A, B>& p) {
  WriteItems(s, p.first);
  WriteItems(s, p.second);
}
template <class A, class B>
void ReadItems(Serialize& s, DataPair<A, B>* p) {
  ReadItems(s, &p->first);
  ReadItems(s, &p->second);
}

template <class T>
void WriteItems(Serialize& s, const LinkedList<T>& l);
template <class T>
void ReadItems(Serialize& s, LinkedList<T>* l);

// Reads a count and checks it against the bytes left: every element or
// entry takes at least one item header.
inline bool ReadCount(Serialize& s, int* n) {
  ReadItems(s, n);
  if (s.Failed()) return false;
  if (*n < 0 || static_cast<uint64_t>(*n) > s.Remaining() / Serialize::kItemHeader) {
    s.Fail();
    return false;
  }
  return true;
}

template <class T>
void WriteItems(Serialize& s, const LinkedList<T>& l) {
  WriteItems(s, l.count);
  for (LinkedListIterator<T> it(l); it.current; it.Advance()) WriteItems(s, it.current->data);
}

template <class T>
void ReadItems(Serialize& s, LinkedList<T>* l) {
  l->ClearList();
  int n = 0;
  if (!ReadCount(s, &n)) return;
  for (int i = 0; i < n; ++i) {
    T element;
    ReadItems(s, &element);
    if (s.Failed()) return;
    l->AddToTail(new LLLink<T>(std::move(element)));
  }
}

}  // namespace containers_internal

template <class T>
Serialize& operator<<(Serialize& s, const LinkedList<T>& l) {
  containers_internal::WriteItems(s, l);
  return s;
}

template <class T>
Serialize& operator>>(Serialize& s, LinkedList<T>& l) {
  containers_internal::ReadItems(s, &l);
  return s;
}

template <class K, class V>
Serialize& operator<<(Serialize& s, const Table<K, V>& t) {
  using containers_internal::WriteItems;
  WriteItems(s, t.hasDefault);
  if (t.hasDefault) WriteItems(s, t.defaultValue);
  WriteItems(s, t.table.entryCount);
  for (ChainedHashTableIterator<K, V> it(t.table); it.Valid(); it.Advance()) {
    WriteItems(s, it.Key());
    WriteItems(s, it.Value());
  }
  return s;
}

template <class K, class V>
Serialize& operator>>(Serialize& s, Table<K, V>& t) {
  using containers_internal::ReadItems;
  t.ClearTable();
  int has_default = 0;
  ReadItems(s, &has_default);
  if (s.Failed()) return s;
  if (has_default) {
    V value{};
    ReadItems(s, &value);
    if (s.Failed()) return s;
    t.hasDefault = 1;
    t.defaultValue = std::move(value);
  }
  int n = 0;
  if (!containers_internal::ReadCount(s, &n)) return s;
  for (int i = 0; i < n; ++i) {
    K key;
    ReadItems(s, &key);
    V value{};
    ReadItems(s, &value);
    if (s.Failed()) return s;
    t.Set(key, std::move(value));
  }
  return s;
}

#endif  // BREAKOUT_CONTAINERS_SERIALIZATION_H_
