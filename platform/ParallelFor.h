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

// A pass over many items split into a fixed number of pieces, not one per thread, so that what
// it computes never depends on how many threads ran it: the length of a piece for `count`
// items, the whole pass when they are fewer than kFixedPiecesFrom.
inline constexpr size_t kFixedPieces = 16;
inline constexpr size_t kFixedPiecesFrom = 32768;
inline size_t FixedPieceGrain(size_t count) {
  return count >= kFixedPiecesFrom ? (count + kFixedPieces - 1) / kFixedPieces
                                   : (count == 0 ? 1 : count);
}

}  // namespace zk::internal
