/*
 * Defines the exception classes' destructors out of line, so that each class has one home for its
 * virtual table.
 */
#include "platform/Exception.h"

#include <utility>

namespace zk {

Exception::Exception(std::string message) : FMessage(std::move(message)) {}
Exception::~Exception() = default;
// The pointer is valid only while this exception object lives.
const char* Exception::what() const noexcept { return FMessage.c_str(); }

EConvertError::~EConvertError() = default;
EDatabaseError::~EDatabaseError() = default;
EInvalidCast::~EInvalidCast() = default;
EVariantError::~EVariantError() = default;

}  // namespace zk
