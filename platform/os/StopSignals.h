#pragma once

// The requests to stop a long-running program: SIGINT and SIGTERM, or on Windows Ctrl-C, a
// console close and the like, and RequestStop from another program. One implementation per
// operating system (os/posix, os/win32).

#include "platform/Export.h"

namespace zk::os {

// From now on the stop requests reach the program only through WaitStopSignal. REQUIRES a
// call before any other thread starts (threads inherit what it sets).
ZK_API void CatchStopSignals();

// Waits up to `milliseconds` for a stop request; true when one came.
ZK_API bool WaitStopSignal(int milliseconds);

// Asks the process `processId` to stop: SIGTERM; on Windows, which has no signals and where a
// console's Ctrl-C reaches only the processes of that console, the stop event that the
// process's CatchStopSignals made (Local\zk-stop-<id>). False when the request cannot be
// delivered (no such process, or one that takes no stop requests).
ZK_API bool RequestStop(long processId);

}  // namespace zk::os
