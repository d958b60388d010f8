/*
 * Creates the null device with mknod, turning a failure into text from errno.
 */
#include "tests/support/Devices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

namespace zk::test {

std::string MakeNullDevice(const std::string& path) {
  // Major 1, minor 3 is Linux's null device.
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return "";
  return std::string("making a device node needs root: ") + std::strerror(errno);
}

const char* NullDevicePath() {
  return "/dev/null";
}

}  // namespace zk::test
