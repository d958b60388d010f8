/*
 * Takes the run's moment from the environment, else from the clock. Nothing is cached: without a
 * fixed value, two calls may return different seconds.
 */
#include "app/common/RunClock.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "app/common/AppError.h"

namespace zk {

std::optional<int64_t> FixedRunEpoch() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || *epoch == '\0') return std::nullopt;
  char* end = nullptr;
  const long long seconds = std::strtoll(epoch, &end, 10);
  // strtoll stops at the first character it cannot use, so "12x" leaves end at "x" and is refused.
  if (end == nullptr || *end != '\0' || seconds < 0) {
    throw EUsageError(std::string("SOURCE_DATE_EPOCH=") + epoch +
                      ": expected a number of seconds since 1970-01-01 00:00 UTC");
  }
  return seconds;
}

int64_t RunEpochSeconds() {
  if (const std::optional<int64_t> fixed = FixedRunEpoch()) return *fixed;
  return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace zk
