#pragma once

// Reading a secret (a password) from standard input: from a terminal without showing what is
// typed, from a pipe or file as one line. One implementation per operating system.

#include <string>

#include "platform/Export.h"

namespace zk::os {

// Reads one line from standard input into `line` (without its line ending). When standard
// input is a terminal (a console), what is typed is not shown while it is read. False at the
// end of the input before any character, or on a read error.
ZK_API bool ReadSecretLine(std::string& line);

}  // namespace zk::os
