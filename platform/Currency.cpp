#include "platform/Currency.h"

#include <cstdio>
#include <string>

#include "platform/Exception.h"
#include "platform/internal/Decimal.h"

namespace zk {

Currency Currency::FromDouble(double value) {
  // 922337203685477 whole units is the largest magnitude whose ten-thousandths fit in int64.
  constexpr int64_t kLimit = 9223372036854770000LL;
  auto units = internal::ScaledRound(value, 4, kLimit);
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
  int64_t magnitude = Units < 0 ? -Units : Units;
  int64_t rest = magnitude % step;
  int64_t rounded = magnitude - rest + (rest * 2 >= step ? step : 0);
  return Currency{Units < 0 ? -rounded : rounded};
}

}  // namespace zk
