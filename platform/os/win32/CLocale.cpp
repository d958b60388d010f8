#include "platform/os/CLocale.h"

namespace zk::os {

// The C runtime of this build (msvcrt.dll) has no locale per thread: setlocale would change
// every thread's. Nothing is changed here; the process's C locale stays "C" unless its host
// changes it, and the library whose numbers this guards (libxlsxwriter) is built for Windows
// with its own number formatting, which follows no locale (cmake/mingw/build-deps.sh).
TCLocaleScope::TCLocaleScope() = default;
TCLocaleScope::~TCLocaleScope() = default;

}  // namespace zk::os
