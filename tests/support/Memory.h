#pragma once

// Memory at addresses that a test chooses the range of. One implementation per operating
// system (posix/, win32/).

#include <cstddef>

namespace zk::test {

// `bytes` of zeroed, writable memory that lies wholly above 4 GiB (where no object handle
// can point), page-aligned, given back when the object dies. Raises std::runtime_error when
// the system gives none there.
class THighMemory {
 public:
  explicit THighMemory(size_t bytes);
  ~THighMemory();
  THighMemory(const THighMemory&) = delete;
  THighMemory& operator=(const THighMemory&) = delete;

  void* Data() const { return FData; }

 private:
  void* FData = nullptr;
  size_t FBytes = 0;
};

}  // namespace zk::test
