#pragma once

// The C library's own locale, which its printf and strtod follow. One implementation per
// operating system (os/posix, os/win32).

#include "platform/Export.h"

namespace zk::os {

// Runs the enclosing scope under the "C" locale of the calling thread alone (uselocale), so
// that a library printing numbers with printf writes "1234.56" whatever locale the process
// has; other threads see no change. On Windows it changes nothing: the C runtime there has no
// locale per thread, and the library concerned formats its numbers without printf.
class ZK_API TCLocaleScope {
 public:
  // Raises std::runtime_error when the C locale cannot be had (no memory).
  TCLocaleScope();
  ~TCLocaleScope();
  TCLocaleScope(const TCLocaleScope&) = delete;
  TCLocaleScope& operator=(const TCLocaleScope&) = delete;

 private:
  void* FPrevious = nullptr;  // the thread's locale before (POSIX)
};

}  // namespace zk::os
