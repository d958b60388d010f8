// The heap in use, counted by walking the C runtime's heap: operator new of libstdc++ and
// malloc of every DLL of the process (the host library, the module, SQLite, ICU) draw from that
// one heap, so its used blocks are everything live now. (Replacing operator new in the test
// program, as on POSIX, would not see the DLLs' blocks: each DLL binds its own imports.)

#include "tests/support/HeapCounter.h"

#include <malloc.h>

#include <stdexcept>
#include <string>

namespace zk::test {

size_t LiveHeapBytes() {
  _HEAPINFO entry{};
  entry._pentry = nullptr;
  size_t live = 0;
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) live += entry._size;
  }
  if (status != _HEAPEND && status != _HEAPEMPTY) {
    throw std::runtime_error("walking the C runtime's heap failed: status " + std::to_string(status));
  }
  return live;
}

}  // namespace zk::test
