// Page memory: large buffers taken straight from the system in whole pages
// and given back to it when freed. For buffers that live a while and then
// go all at once (a log's read buffers), which from the heap would leave
// their pages behind in it, dirty, among what was allocated meanwhile.
// Below kMinBytes an allocation is an ordinary one. Neither kind is
// cleared: what a block holds before it is written is unspecified.
#ifndef BREAKOUT_UTIL_PAGE_MEMORY_H_
#define BREAKOUT_UTIL_PAGE_MEMORY_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace page_memory {

constexpr size_t kMinBytes = size_t{64} << 10;

inline void* Allocate(size_t bytes) {
  if (bytes < kMinBytes) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

// `bytes` as allocated.
inline void Free(void* p, size_t bytes) {
  if (p == nullptr) return;
  if (bytes < kMinBytes) {
    std::free(p);
  } else {
    ::munmap(p, bytes);
  }
}

}  // namespace page_memory

// For containers of such buffers: std::vector<T, PageAllocator<T>>.
template <class T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(page_memory::Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) { page_memory::Free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PageAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const PageAllocator<U>&) const {
    return false;
  }
};

// One buffer of page memory, of a fixed size, freed with its owner.
class PageBlock {
 public:
  PageBlock() = default;
  explicit PageBlock(size_t bytes)
      : data_(static_cast<char*>(page_memory::Allocate(bytes))), size_(bytes) {}
  ~PageBlock() { page_memory::Free(data_, size_); }
  PageBlock(PageBlock&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  PageBlock& operator=(PageBlock&& other) noexcept {
    if (this != &other) {
      page_memory::Free(data_, size_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  char* get() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

#endif  // BREAKOUT_UTIL_PAGE_MEMORY_H_
