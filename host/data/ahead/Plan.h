#pragma once

// The plan of a lookup run ahead: the bound values of its executions, in the order the walk
// will ask for them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"
#include "platform/Variant.h"

namespace zk {

// The bound values of a statement's planned executions, in order, kept compactly (a walk
// plans one per line): a type byte and eight bytes per value, the texts in one pool.
class ZK_API TzkPlan {
 public:
  // Appends one execution's values (a variant array, as RefreshSQL takes them). Arrays
  // within them are not kept: such values never match (Matches answers false).
  void Add(const Variant& values);
  size_t Size() const { return FStarts.size(); }
  std::vector<Variant> Values(size_t i) const;  // REQUIRES i < Size()
  // Whether execution i binds exactly `values` (same types and values, BoundValues' way).
  bool Matches(size_t i, const std::vector<Variant>& values) const;
  // The first execution from `from` on, at most `skip` past it, that binds `values`; Size()
  // when there is none.
  size_t Find(size_t from, const std::vector<Variant>& values, size_t skip) const;
  void Reserve(size_t executions, size_t valuesEach);

 private:
  Variant ValueAt(size_t k) const;
  std::vector<uint32_t> FStarts;  // by execution: its first value's position
  std::vector<uint8_t> FTypes;    // by value: TVarType
  std::vector<uint64_t> FBits;    // by value: the value's bits, or a text's offset and length
  std::string FTexts;
};

// A text appended to `pool`, as one word: its offset there and its length (below 4 GiB).
uint64_t PoolText(std::string& pool, std::string_view text);
std::string_view PooledText(const std::string& pool, uint64_t bits);

}  // namespace zk
