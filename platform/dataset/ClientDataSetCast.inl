#pragma once

#include "platform/Exception.h"

namespace zk {

template <class T>
std::unique_ptr<T> CheckedCast(std::unique_ptr<TClientDataSet> object) {
  if (!object) return nullptr;
  T* cast = dynamic_cast<T*>(object.get());
  if (cast == nullptr) throw EInvalidCast("Invalid class typecast");
  object.release();
  return std::unique_ptr<T>(cast);
}

}  // namespace zk
