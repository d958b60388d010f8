#pragma once

#include <string>
#include <utility>

#include "platform/Exception.h"

namespace zk {

// The command line or a parameter is wrong: zkhost exits with status 2 and prints the
// message, which says what is wrong and what is expected. Every other Exception that reaches
// the program is a failed run (status 1).
class EUsageError : public Exception {
 public:
  using Exception::Exception;
};

// A usage error about one parameter of the form, which it names (so that a form can show the
// message beside that parameter's field).
class EParamError : public EUsageError {
 public:
  EParamError(std::string param, const std::string& message)
      : EUsageError(message), FParam(std::move(param)) {}
  const std::string& Param() const { return FParam; }

 private:
  std::string FParam;
};

}  // namespace zk
