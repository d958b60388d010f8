#pragma once

// The heap in use by the whole process, for tests that check that memory stays flat. One
// implementation per operating system (posix/, win32/); link it into one test program only:
// on POSIX it replaces the program's operator new and delete.

#include <cstddef>

namespace zk::test {

// Bytes of heap live in the process now: on POSIX every block of operator new of the program
// and the libraries it loaded (under the address sanitizer, its count of live blocks); on
// Windows every block of the C runtime's heap, which operator new and malloc of every DLL
// draw from.
size_t LiveHeapBytes();

}  // namespace zk::test
