#pragma once

// Small text helpers shared by the class library's sources. Private to platform/.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace zk::internal {

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// LowerAscii of each of the eight bytes of `x` (bytes from 0x80 up are left as they are).
inline uint64_t LowerAscii8(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  const uint64_t low7 = x & (0x7F * kOnes);
  const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;   // bit 7 set from 'A' on
  const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;  // bit 7 set from '[' on
  const uint64_t upper = (atLeastA & ~aboveZ) & ~x & (0x80 * kOnes);
  return x | (upper >> 2);  // 0x80 >> 2 == 0x20, the case bit
}

// Equal without regard to ASCII case.
inline bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y && LowerAscii8(x) != LowerAscii8(y)) return false;
  }
  for (; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

}  // namespace zk::internal
