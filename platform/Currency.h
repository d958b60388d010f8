#pragma once

#include <compare>
#include <cstdint>

#include "platform/Export.h"

namespace zk {

// Fixed-point money: a 64-bit count of ten-thousandths. Addition and subtraction are exact;
// conversion from double rounds half away from zero at the fourth decimal, on the double's
// shortest decimal form (so 2.675 is 2.6750, not 2.6749...).
struct ZK_API Currency {
  static constexpr int64_t kScale = 10000;

  int64_t Units = 0;

  static constexpr Currency FromUnits(int64_t units) { return Currency{units}; }
  // REQUIRES: value is finite and |value| < 922337203685477 (else EConvertError).
  static Currency FromDouble(double value);
  double ToDouble() const { return static_cast<double>(Units) / 10000.0; }
  // The value rounded half away from zero to `decimals` (0..4) places.
  Currency RoundTo(int decimals) const;

  friend constexpr Currency operator+(Currency a, Currency b) { return {a.Units + b.Units}; }
  friend constexpr Currency operator-(Currency a, Currency b) { return {a.Units - b.Units}; }
  constexpr Currency operator-() const { return {-Units}; }
  Currency& operator+=(Currency o) { Units += o.Units; return *this; }
  Currency& operator-=(Currency o) { Units -= o.Units; return *this; }
  friend constexpr bool operator==(Currency, Currency) = default;
  friend constexpr auto operator<=>(Currency, Currency) = default;
};

}  // namespace zk
