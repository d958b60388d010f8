#include "tests/support/Memory.h"

#include <windows.h>

#include <cstdint>
#include <stdexcept>

namespace zk::test {

namespace {
constexpr uintptr_t kFourGiB = uintptr_t{1} << 32;
}

THighMemory::THighMemory(size_t bytes) : FBytes(bytes) {
  // From the top of the address space down: far above 4 GiB in a 64-bit process.
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
  if (p == nullptr) throw std::runtime_error("VirtualAlloc failed");
  FData = p;
  if (reinterpret_cast<uintptr_t>(p) < kFourGiB) {
    VirtualFree(p, 0, MEM_RELEASE);
    throw std::runtime_error("the system gave memory below 4 GiB");
  }
}

THighMemory::~THighMemory() {
  VirtualFree(FData, 0, MEM_RELEASE);
}

}  // namespace zk::test
