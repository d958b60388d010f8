#include "platform/dataset/HugeAlloc.h"

#include <sys/mman.h>

#include <cstdint>

namespace zk::internal {

namespace {
constexpr size_t kPage = 4096;
constexpr size_t kHuge = size_t{2} << 20;
size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }
}  // namespace

void* HugeAllocate(size_t bytes) {
  const size_t size = RoundUp(bytes, kPage);
  // Over-map by one huge page, then trim both ends to a 2 MiB-aligned region.
  void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(start, kHuge);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + size + kHuge;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, size, MADV_HUGEPAGE);  // a hint: without huge pages the memory works the same
  return p;
}

void HugeFree(void* p, size_t bytes) noexcept { munmap(p, RoundUp(bytes, kPage)); }

}  // namespace zk::internal
