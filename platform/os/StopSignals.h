#pragma once

// The requests to stop a long-running program: SIGINT and SIGTERM, or on Windows Ctrl-C, a
// console close and the like. One implementation per operating system (os/posix, os/win32).

#include "platform/Export.h"

namespace zk::os {

// From now on the stop requests reach the program only through WaitStopSignal. REQUIRES a
// call before any other thread starts (threads inherit what it sets).
ZK_API void CatchStopSignals();

// Waits up to `milliseconds` for a stop request; true when one came.
ZK_API bool WaitStopSignal(int milliseconds);

}  // namespace zk::os
