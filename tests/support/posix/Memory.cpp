#include "tests/support/Memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <stdexcept>

namespace zk::test {

namespace {
constexpr uintptr_t kFourGiB = uintptr_t{1} << 32;
}

THighMemory::THighMemory(size_t bytes) : FBytes(bytes) {
  // The kernel places mappings of its own choosing near the top of the address space.
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
  FData = p;
  if (reinterpret_cast<uintptr_t>(p) < kFourGiB) {
    munmap(p, bytes);
    throw std::runtime_error("the system mapped memory below 4 GiB");
  }
}

THighMemory::~THighMemory() {
  munmap(FData, FBytes);
}

}  // namespace zk::test
