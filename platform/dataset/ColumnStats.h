#pragma once

// Column statistics of the client dataset: what each column has held, noted as cells are
// written, from which an index plans its packed keys without a pass over the rows.
// Internal to the dataset's files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/Cells.h"

namespace zk::internal {

// What a column has held since its rows were last replaced: a superset of the live values,
// kept up to date as cells are written, so that an index can be planned without a pass
// over the rows.
//
// Stale stats (after a bulk append wrote cells without noting them) are made again from the
// live rows when an index needs them.
struct TColumnStats {
  bool Stale = false;
  bool AnyNull = false, AnyValue = false;
  bool Integral = true;          // numbers: every value an integer within +-2^53
  int64_t Min = INT64_MAX, Max = INT64_MIN;
  uint64_t Or = 0, And = ~uint64_t{0};  // numbers: of the order-preserving encodings
  uint8_t Class = 3;             // texts: the class common to all
  bool TextOk = true;            // texts: all of one class and at most 256 bytes
  std::string Reference;         // texts: the first, zero-padded as longer ones come
  std::vector<uint8_t> Lo, Hi;   // texts: per byte position, of the zero-padded texts
};

// Notes text `t` of class `cls` (TRowStore::ClassOf) in `st`.
void NoteText(TColumnStats& st, std::string_view t, uint8_t cls);
// Makes `into` what noting the values of `later` after its own would have made it, for the
// stats of one column (`text`: a text column).
void MergeStats(TColumnStats& into, const TColumnStats& later, bool text);
// Notes a number of kind `kind` whose cell bits are `bits` in `st`.
inline void NoteNumber(TColumnStats& st, TCompareKind kind, uint64_t bits) {
  st.AnyValue = true;
  const uint64_t enc = NumericKey(kind, bits);
  st.Or |= enc;
  st.And &= enc;
  int64_t x = 0;
  if (kind == TCompareKind::kInt) {
    x = static_cast<int64_t>(bits);
  } else {
    const double d = BitsDouble(bits);
    if (st.Integral && !(std::fabs(d) <= 9007199254740992.0 && std::floor(d) == d)) st.Integral = false;
    if (st.Integral) x = static_cast<int64_t>(d);
  }
  if (x < st.Min) st.Min = x;
  if (x > st.Max) st.Max = x;
}

}  // namespace zk::internal
