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

  int32_t Handle() const;
  // The live object whose handle this is, or nullptr (0, freed, or never an object).
  static TzkObject* FromHandle(int32_t handle);

  // Allocation in low memory; throws std::bad_alloc when none is left.
  static void* operator new(std::size_t size);
  static void operator delete(void* pointer) noexcept;
};

}  // namespace zk
