#include "platform/os/Memory.h"

#include <windows.h>

#include <cstdint>
#include <new>

namespace zk::os {
namespace {

constexpr uintptr_t kLowLimit = uintptr_t{1} << 31;

size_t Granularity() {
  static const size_t granularity = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<size_t>(info.dwAllocationGranularity);
  }();
  return granularity;
}

uintptr_t RoundUp(uintptr_t n, uintptr_t to) { return (n + to - 1) / to * to; }

}  // namespace

size_t PageSize() {
  static const size_t page = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<size_t>(info.dwPageSize);
  }();
  return page;
}

void* MapLowPages(size_t bytes) {
  // The free regions below 2 GiB, lowest first: the first one that holds `bytes` at an
  // allocation-granularity boundary is taken. Another thread may take it meanwhile; then the
  // search goes on past it.
  uintptr_t at = RoundUp(0x10000, Granularity());
  while (at + bytes <= kLowLimit) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == 0) return nullptr;
    const auto base = reinterpret_cast<uintptr_t>(region.BaseAddress);
    const uintptr_t end = base + region.RegionSize;
    if (region.State == MEM_FREE) {
      const uintptr_t start = RoundUp(at, Granularity());
      if (start + bytes <= end && start + bytes <= kLowLimit) {
        void* p = VirtualAlloc(reinterpret_cast<void*>(start), bytes, MEM_RESERVE | MEM_COMMIT,
                               PAGE_READWRITE);
        if (p != nullptr) return p;
      }
    }
    at = end > at ? end : at + Granularity();
  }
  return nullptr;
}

void UnmapLowPages(void* p, size_t) noexcept { VirtualFree(p, 0, MEM_RELEASE); }

void* MapLargePages(size_t bytes) {
  // Windows has no transparent huge pages: plain committed pages, aligned as it aligns them.
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void UnmapLargePages(void* p, size_t) noexcept { VirtualFree(p, 0, MEM_RELEASE); }

}  // namespace zk::os
