#pragma once

// The running process, its files and streams, and the clock's calendar. One implementation
// per operating system (os/posix, os/win32).

#include <cstdint>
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

// A new file of the process's own for scratch data, open for reading and writing bytes, in
// the system's folder for temporary files (std::tmpfile of the Windows C runtime would make it
// in the root folder of the drive, which a user may not write to); it is removed when closed
// or when the process ends. Null on failure, errno set.
ZK_API std::FILE* OpenTempFile();

// Reads up to `size` bytes from byte `offset` of the file open as `stream`, by the system and
// not through the stream's buffer (what was written must have been flushed); threads may
// read one file this way at once. How many bytes were read: 0 at the end or on failure.
ZK_API size_t ReadFileAt(std::FILE* stream, uint64_t offset, char* out, size_t size);

// The position of `stream` in bytes, in 64 bits on every system; -1 on failure.
ZK_API int64_t FilePosition(std::FILE* stream);

// Makes a new, empty file of this process's own in the system's folder for temporary files,
// named `prefix`, a unique part and `suffix`, and gives its path; the caller removes it. Raises
// std::filesystem::filesystem_error when it cannot.
ZK_API std::filesystem::path MakeTempFile(const std::string& prefix, const std::string& suffix);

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
// When `stream` is a terminal, makes it show UTF-8 text and the ANSI escape sequences that
// redraw a line (a Windows console does neither unless told; it is told back at exit);
// nothing otherwise, and nothing on POSIX.
ZK_API void PrepareTerminal(std::FILE* stream);

// `t` as a calendar time in the process's time zone, and in UTC.
ZK_API std::tm LocalTime(std::time_t t);
ZK_API std::tm UtcTime(std::time_t t);

// Tunes the C library's allocator for a program that frees large blocks often: memory freed
// at the top of the heap goes back to the system only beyond 1 MiB. Nothing where the system
// has no such setting.
ZK_API void TuneAllocator();

}  // namespace zk::os
