#pragma once

// An allocator for the dataset's large buffers: blocks of 2 MiB and more are mapped
// 2 MiB-aligned and marked for transparent huge pages, so that random access over a large
// dataset does not walk the page tables at every row. Smaller blocks come from operator
// new. Private to platform/.

#include <cstddef>
#include <new>

#include "platform/os/Memory.h"

namespace zk::internal {

inline constexpr size_t kHugeThreshold = size_t{2} << 20;
// REQUIRES bytes >= kHugeThreshold.
inline void* HugeAllocate(size_t bytes) { return os::MapLargePages(bytes); }
inline void HugeFree(void* p, size_t bytes) noexcept { os::UnmapLargePages(p, bytes); }

template <class T>
struct THugeAlloc {
  using value_type = T;
  THugeAlloc() = default;
  template <class U>
  THugeAlloc(const THugeAlloc<U>&) noexcept {}
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes >= kHugeThreshold) return static_cast<T*>(HugeAllocate(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes >= kHugeThreshold) {
      HugeFree(p, bytes);
    } else {
      ::operator delete(p);
    }
  }
  template <class U>
  friend bool operator==(const THugeAlloc&, const THugeAlloc<U>&) noexcept {
    return true;
  }
};

}  // namespace zk::internal
