#pragma once

// Whether a file that holds a secret (a password) is its user's alone: owned by this process's
// user, and no other account may read or change it. One implementation per operating system.

#include <string>

#include "platform/Export.h"

namespace zk::os {

enum class EPrivateFile {
  Private,  // this user's, and nobody else's
  Missing,  // it cannot be looked at (absent, or its folder refuses)
  Shared,   // another account owns it or has access to it
};

// POSIX: owned by the effective user and its mode gives the group and others nothing.
// Windows: owned by this process's user (or SYSTEM, or Administrators, who own what an
// administrator makes), and its access list gives no other account more than reading its
// attributes and access list: SYSTEM and Administrators may hold any access, as they may
// take any file anyway.
ZK_API EPrivateFile CheckPrivateFile(const std::string& path);

}  // namespace zk::os
