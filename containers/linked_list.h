// LinkedList: a doubly linked list that owns its nodes and keeps head, tail
// and count, so both ends and the size cost constant time. Copies are deep
// and keep the order. LinkedListIterator walks a list; advancing past the
// tail stands before the start, and one more advance starts over at the head.
//
// Sort orders the list in place by a function that answers whether its first
// argument belongs after its second; it moves nodes and never copies an
// element, and elements that tie come out in the reverse of their order.
#ifndef BREAKOUT_CONTAINERS_LINKED_LIST_H_
#define BREAKOUT_CONTAINERS_LINKED_LIST_H_

#include <ostream>
#include <utility>

#include "containers/object.h"
#include "containers/value_traits.h"

template <class T>
class LLLink : public Object {
 public:
  explicit LLLink(const T& element) : data(element), next(nullptr), prev(nullptr) {}
  explicit LLLink(T&& element) : data(std::move(element)), next(nullptr), prev(nullptr) {}
  LLLink(const LLLink&) = delete;
  LLLink& operator=(const LLLink&) = delete;
  ~LLLink() override = default;

  int Compare(const Object& other) const override {
    return containers_internal::CompareValues(data, static_cast<const LLLink&>(other).data);
  }
  std::ostream& print(std::ostream& out) const override {
    return containers_internal::PrintValue(out, data);
  }

  T data;
  LLLink* next;
  LLLink* prev;
};

// 1 when a belongs after b in ascending order of the elements' Compare.
template <class T>
int DefaultCompare(T* a, T* b) {
  return containers_internal::CompareValues(*a, *b) > 0 ? 1 : 0;
}

template <class T>
class LinkedList : public Object {
 public:
  typedef int (*CompareFunction)(T*, T*);

  LinkedList() : head(nullptr), tail(nullptr), count(0) {}
  LinkedList(const LinkedList& other) : Object(other), head(nullptr), tail(nullptr), count(0) {
    Append(other);
  }
  LinkedList(LinkedList&& other) noexcept : head(other.head), tail(other.tail), count(other.count) {
    other.head = other.tail = nullptr;
    other.count = 0;
  }
  LinkedList& operator=(const LinkedList& other) {
    if (this != &other) {
      ClearList();
      Append(other);
    }
    return *this;
  }
  LinkedList& operator=(LinkedList&& other) noexcept {
    if (this != &other) {
      ClearList();
      std::swap(head, other.head);
      std::swap(tail, other.tail);
      std::swap(count, other.count);
    }
    return *this;
  }
  ~LinkedList() override { ClearList(); }

  void AddToHead(LLLink<T>* node) {
    node->prev = nullptr;
    node->next = head;
    if (head)
      head->prev = node;
    else
      tail = node;
    head = node;
    ++count;
  }
  void AddToTail(LLLink<T>* node) {
    node->next = nullptr;
    node->prev = tail;
    if (tail)
      tail->next = node;
    else
      head = node;
    tail = node;
    ++count;
  }
  // Unlinks the node without deleting it; the caller owns it afterwards.
  void Unlink(LLLink<T>* node) {
    if (node == head) head = node->next;
    if (node == tail) tail = node->prev;
    if (node->next) node->next->prev = node->prev;
    if (node->prev) node->prev->next = node->next;
    node->next = node->prev = nullptr;
    --count;
  }
  void RemoveNode(LLLink<T>* node) {
    if (!node) return;
    Unlink(node);
    delete node;
  }
  void ClearList() {
    while (head) RemoveNode(head);
  }
  void Append(const LinkedList& other) {
    for (LLLink<T>* n = other.head; n; n = n->next) AddToTail(new LLLink<T>(n->data));
  }
  LLLink<T>* SearchList(const T& probe) const {
    for (LLLink<T>* n = head; n; n = n->next) {
      if (containers_internal::CompareValues(n->data, probe) == 0) return n;
    }
    return nullptr;
  }

  void Sort(CompareFunction cmp) { MergeSort(*this, cmp ? cmp : &DefaultCompare<T>); }

  // Sorts `list` (the receiver takes no part); cmp must not be null.
  static void MergeSort(LinkedList& list, CompareFunction cmp) {
    if (list.count <= 1) return;
    LinkedList front, back;
    int h = list.count >> 1;
    for (int i = 0; i < h; ++i) front.MoveHeadFrom(list);
    while (list.head) back.MoveHeadFrom(list);
    MergeSort(front, cmp);
    MergeSort(back, cmp);
    while (front.head && back.head) {
      if (cmp(&back.head->data, &front.head->data))
        list.MoveHeadFrom(front);
      else
        list.MoveHeadFrom(back);
    }
    while (front.head) list.MoveHeadFrom(front);
    while (back.head) list.MoveHeadFrom(back);
  }

  // Removes every node equal to the probe; 0 when any was removed, else 1.
  int RemoveMatchingNodes(const LLLink<T>& probe) {
    int result = 1;
    LLLink<T>* n = head;
    while (n) {
      LLLink<T>* next = n->next;
      if (containers_internal::CompareValues(n->data, probe.data) == 0) {
        RemoveNode(n);
        result = 0;
      }
      n = next;
    }
    return result;
  }

  // The heads decide; a list that is empty compares equal to any list.
  int Compare(const Object& other) const override {
    const LinkedList& o = static_cast<const LinkedList&>(other);
    if (!head || !o.head) return 0;
    return containers_internal::CompareValues(head->data, o.head->data);
  }
  std::ostream& print(std::ostream& out) const override {
    for (LLLink<T>* n = head; n; n = n->next) containers_internal::PrintValue(out, n->data);
    return out;
  }

  LLLink<T>* head;
  LLLink<T>* tail;
  int count;

 private:
  void MoveHeadFrom(LinkedList& from) {
    LLLink<T>* n = from.head;
    from.Unlink(n);
    AddToTail(n);
  }
};

template <class T>
class LinkedListIterator {
 public:
  explicit LinkedListIterator(const LinkedList<T>& l) : current(l.head), list(&l) {}
  // The node the cursor stands on; null before the start or past the end.
  LLLink<T>* Current() const { return current; }
  void Advance() { current = current ? current->next : list->head; }
  // Stands before the start: the next Advance reaches the head.
  void Rewind() { current = nullptr; }

  LLLink<T>* current;
  const LinkedList<T>* list;
};

#endif  // BREAKOUT_CONTAINERS_LINKED_LIST_H_
