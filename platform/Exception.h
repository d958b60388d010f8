#pragma once

#include <exception>
#include <string>

#include "platform/Export.h"

namespace zk {

// Root of the failure model: every error of the class library, the host and the module is an
// Exception (or a descendant) carrying a UTF-8 message. Key functions live in libzkhost.so so
// that a module loaded with dlopen throws the very type the host catches.
class ZK_API Exception : public std::exception {
 public:
  explicit Exception(std::string message);
  ~Exception() override;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  const char* what() const noexcept override;
  const std::string& Message() const noexcept { return FMessage; }

 private:
  std::string FMessage;
};

// A text that is not the number, date or value it was asked to be.
class ZK_API EConvertError : public Exception {
 public:
  using Exception::Exception;
  ~EConvertError() override;
};

// A database or dataset failure: an engine error, an unknown field, a dataset in the wrong state.
class ZK_API EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  ~EDatabaseError() override;
};

// A checked conversion of an object to a class it is not an instance of.
class ZK_API EInvalidCast : public Exception {
 public:
  using Exception::Exception;
  ~EInvalidCast() override;
};

// A variant that cannot be converted to the type asked for.
class ZK_API EVariantError : public EConvertError {
 public:
  using EConvertError::EConvertError;
  ~EVariantError() override;
};

}  // namespace zk
