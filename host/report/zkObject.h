#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Export.h"

namespace zk {

// Root of the host objects that can be handed out as 32-bit handles.
//
// Every TzkObject lives in low memory (the first 2 GiB of the address space), so its address
// fits in a 32-bit signed integer widened with sign: that integer is its Handle. The host
// keeps a registry of its live objects; FromHandle answers only for a handle that names one,
// and never reads memory at an address the registry does not know.
class ZK_API TzkObject {
 public:
  TzkObject();
  virtual ~TzkObject();
  TzkObject(const TzkObject&) = delete;
  TzkObject& operator=(const TzkObject&) = delete;

  // The address as a 32-bit signed integer. Objects made with new live in low memory and
  // always have one; an object on the stack, a static one or a member of an object that is
  // not a TzkObject may lie above 2 GiB, and then its Handle is 0 (it cannot be handed out).
  int32_t Handle() const;
  // The live object whose handle this is, or nullptr (0, freed, or never an object). Only
  // addresses are compared: memory at an address the registry does not hold is never read.
  // The object stays valid for as long as its owner keeps it alive. Thread-safe.
  static TzkObject* FromHandle(int32_t handle);

  // Allocation in low memory (below 2 GiB), thread-safe; throws std::bad_alloc when none is
  // left.
  static void* operator new(std::size_t size);
  static void operator delete(void* pointer) noexcept;
};

}  // namespace zk
