#include "platform/Currency.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Exception.h"
#include "platform/Decimal.h"

namespace zk {

Currency Currency::FromDouble(double value) {
  // 922337203685477 whole units is the largest magnitude whose ten-thousandths fit in int64.
  constexpr int64_t kLimit = 9223372036854770000LL;
  auto units = ScaledRound(value, 4, kLimit);
  if (!units) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    throw EConvertError(std::string("Value ") + buf + " is out of range for a Currency");
  }
  return Currency{*units};
}

Currency Currency::RoundTo(int decimals) const {
  if (decimals >= 4) return *this;
  if (decimals < 0) decimals = 0;
  int64_t step = 1;
  for (int i = decimals; i < 4; ++i) step *= 10;
  // Worked on the unsigned magnitude, so that the extremes of the range neither overflow on
  // negation nor wrap when rounding up.
  const uint64_t magnitude =
      Units < 0 ? uint64_t{0} - static_cast<uint64_t>(Units) : static_cast<uint64_t>(Units);
  const uint64_t rest = magnitude % static_cast<uint64_t>(step);
  const uint64_t rounded =
      magnitude - rest + (rest * 2 >= static_cast<uint64_t>(step) ? static_cast<uint64_t>(step) : 0);
  if (rounded > static_cast<uint64_t>(INT64_MAX)) {
    throw EConvertError("Value " + std::to_string(Units) + " ten-thousandths rounded to " +
                        std::to_string(decimals) + " decimals is out of range for a Currency");
  }
  const int64_t result = static_cast<int64_t>(rounded);
  return Currency{Units < 0 ? -result : result};
}

}  // namespace zk
