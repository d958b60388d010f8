#pragma once

// The requests to stop a long-running program: SIGINT and SIGTERM, or on Windows Ctrl-C, a
// console close and the like, and RequestStop from another program; and the files that a
// program ended by one (or by a broken pipe) must not leave behind. One implementation per
// operating system (os/posix, os/win32).

#include <filesystem>

#include "platform/Export.h"

namespace zk::os {

// From now on the stop requests reach the program only through WaitStopSignal. REQUIRES a
// call before any other thread starts (threads inherit what it sets).
ZK_API void CatchStopSignals();

// Waits up to `milliseconds` for a stop request; the signal it stands for (SIGINT, SIGTERM; on
// Windows SIGINT for Ctrl-C and Ctrl-Break, SIGTERM for the rest), or 0 when none came or
// WakeStopWait ended the wait. REQUIRES CatchStopSignals.
ZK_API int WaitStopSignal(int milliseconds);

// Ends a WaitStopSignal of another thread now (or the next one, if none is waiting), so that
// the waiting thread can be joined at once.
ZK_API void WakeStopWait();

// Asks the process `processId` to stop: SIGTERM; on Windows, which has no signals and where a
// console's Ctrl-C reaches only the processes of that console, the stop event that the
// process's CatchStopSignals made (Local\zk-stop-<id>). False when the request cannot be
// delivered (no such process, or one that takes no stop requests).
ZK_API bool RequestStop(long processId);

// A file that the process must not leave behind if it is ended by EndByStopSignal or by a
// broken pipe (a file not yet in its place, a scratch file): they remove it. Gives the handle
// that KeepWhenStopped takes, or -1 when it cannot be held (the table of 16 is full, or the
// path is too long), in which case it is not removed. Safe from any thread.
ZK_API int RemoveWhenStopped(const std::filesystem::path& file);
// The file of `handle` (from RemoveWhenStopped; -1 is ignored) is the caller's again: put in
// its place or removed. Safe from any thread.
ZK_API void KeepWhenStopped(int handle);

// Removes the files given to RemoveWhenStopped and ends the process as the stop request
// `signal` does (a parent sees it ended by that signal, 128 + signal in a shell; on Windows
// the exit status 128 + signal). Safe from any thread; never returns.
[[noreturn]] ZK_API void EndByStopSignal(int signal);

// From now on a write to a pipe or socket that no one reads (SIGPIPE) ends the process as it
// would anyway, and first removes the files given to RemoveWhenStopped. Nothing where SIGPIPE
// was ignored when the program started (writes then fail with EPIPE), and nothing on Windows.
ZK_API void EndOnBrokenPipe();

// From now on a write to a pipe or socket that no one reads fails with EPIPE in place of
// ending the process: for a server, whose clients may hang up while it writes (a TLS library
// writes without the flag that asks for that). Nothing on Windows, which has no such signal.
ZK_API void IgnoreBrokenPipe();

}  // namespace zk::os
