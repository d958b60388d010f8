#pragma once

// Splits one job of the dataset's (an index build over many rows) into pieces that the
// calling thread and a few pooled helper threads run at once. Private to platform/.

#include <cstddef>
#include <functional>

namespace zk::internal {

// Calls piece(begin, end) for the consecutive pieces [begin, end) of [0, count), each
// `grain` items long but the last, in no particular order and possibly at the same time;
// returns when every piece has run. A piece must write nothing that another piece reads or
// writes. The first exception a piece throws is raised again here, once every piece has
// ended. Runs on the caller alone when there is one piece, no helper free under the policy
// of platform/Parallel.h, or another job running (so a piece may itself call ParallelFor).
void ParallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& piece);

}  // namespace zk::internal
