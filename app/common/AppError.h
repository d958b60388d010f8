#pragma once

#include "platform/Exception.h"

namespace zk {

// The command line or a parameter is wrong: zkhost exits with status 2 and prints the
// message, which says what is wrong and what is expected. Every other Exception that reaches
// the program is a failed run (status 1).
class TUsageError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace zk
