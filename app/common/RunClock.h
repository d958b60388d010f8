#pragma once

#include <cstdint>
#include <optional>

namespace zk {

// The moment a run takes as its own, fixed by SOURCE_DATE_EPOCH (seconds since 1970-01-01
// 00:00 UTC) when it is set, so that two runs show the same emission time and count relative
// dates from the same day. Nothing when it is not set; raises EUsageError naming the variable
// for a value that is not a number of seconds.
std::optional<int64_t> FixedRunEpoch();

// FixedRunEpoch(), else now, in seconds since 1970-01-01 00:00 UTC.
int64_t RunEpochSeconds();

}  // namespace zk
