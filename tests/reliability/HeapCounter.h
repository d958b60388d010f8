#pragma once

#include <cstddef>

namespace zk::reliability {

// Bytes of heap live in the process now. Linked into one test program only: it replaces the
// program's operator new and delete (outside the address sanitizer).
size_t LiveHeapBytes();

}  // namespace zk::reliability
