/*
 * Names the null device and gives the reason why none can be made in a folder.
 */
#include "tests/support/Devices.h"

namespace zk::test {

std::string MakeNullDevice(const std::string&) {
  return "Windows has no device files in folders (its devices, such as NUL, are names of the "
         "system's own)";
}

const char* NullDevicePath() {
  return "NUL";
}

}  // namespace zk::test
