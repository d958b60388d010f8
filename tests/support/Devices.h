#pragma once

// Device files made by a test. One implementation per operating system (posix/, win32/).

#include <string>

namespace zk::test {

// Makes `path` a character device that discards what is written to it, as /dev/null does.
// Empty on success, otherwise why it could not be made (making a device needs root on
// POSIX; Windows has no device files in folders).
std::string MakeNullDevice(const std::string& path);

// The name of the system's device that discards what is written to it: /dev/null, or NUL.
const char* NullDevicePath();

}  // namespace zk::test
