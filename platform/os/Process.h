#pragma once

// The running process, its files and streams, and the clock's calendar. One implementation
// per operating system (os/posix, os/win32).

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/Export.h"

namespace zk::os {

// The file of the running program; empty when the system cannot tell.
ZK_API std::filesystem::path ExecutablePath();

// The number of the running process.
ZK_API long ProcessId();

// Opens the file at `path` with a C stdio `mode` ("rb", "wb", ...); the path's own characters
// reach the system as they are (wide on Windows). Null on failure, errno set.
ZK_API std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// Makes a new, empty directory of this process's own in the system's folder for temporary
// files, named `prefix` and a unique ending. Raises std::filesystem::filesystem_error when it
// cannot.
ZK_API std::filesystem::path MakeTempDirectory(const std::string& prefix);

// True when `stream` is a regular file (not a terminal, pipe or device).
ZK_API bool IsRegularFile(std::FILE* stream);
// True when `stream` is a terminal.
ZK_API bool IsTerminal(std::FILE* stream);
// Makes `stream` write and read bytes as they are (no line-ending translation).
ZK_API void SetBinary(std::FILE* stream);

// `t` as a calendar time in the process's time zone, and in UTC.
ZK_API std::tm LocalTime(std::time_t t);
ZK_API std::tm UtcTime(std::time_t t);

// Tunes the C library's allocator for a program that frees large blocks often: memory freed
// at the top of the heap goes back to the system only beyond 1 MiB. Nothing where the system
// has no such setting.
ZK_API void TuneAllocator();

}  // namespace zk::os
