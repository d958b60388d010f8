#include "platform/os/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace zk::os {
namespace {

constexpr uintptr_t kLowLimit = uintptr_t{1} << 31;
constexpr size_t kHuge = size_t{2} << 20;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

void* MapLowPages(size_t bytes) {
#if defined(MAP_32BIT)
  void* p =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
#else
  // Without MAP_32BIT, ask for an address low in memory and keep it only when it is low.
  void* hint = reinterpret_cast<void*>(uintptr_t{0x10000000});
  void* p = mmap(hint, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
  if (p == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uintptr_t>(p) + bytes > kLowLimit) {
    munmap(p, bytes);
    return nullptr;
  }
  return p;
}

void UnmapLowPages(void* p, size_t bytes) noexcept { munmap(p, bytes); }

void* MapLargePages(size_t bytes) {
  const size_t size = RoundUp(bytes, PageSize());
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

void UnmapLargePages(void* p, size_t bytes) noexcept { munmap(p, RoundUp(bytes, PageSize())); }

}  // namespace zk::os
