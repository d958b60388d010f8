#include "platform/dataset/ColumnStats.h"

#include <algorithm>

#include "platform/ParallelFor.h"
#include "platform/dataset/DataSetImpl.h"

namespace zk {
namespace internal {

void NoteText(TColumnStats& st, std::string_view t, uint8_t cls) {
  const bool first = !st.AnyValue;
  st.AnyValue = true;
  if (!st.TextOk) return;
  st.Class &= cls;
  if (st.Class == 0 || t.size() > 256) {
    st.TextOk = false;
    return;
  }
  if (first) {
    st.Reference.assign(t);
    st.Lo.assign(t.begin(), t.end());
    st.Hi.assign(t.begin(), t.end());
    return;
  }
  if (t.size() > st.Reference.size()) {
    st.Reference.resize(t.size(), '\0');
    st.Lo.resize(t.size(), 0);
    st.Hi.resize(t.size(), 0);
  }
  const size_t n = st.Reference.size();
  const size_t m = t.size();
  for (size_t p = 0; p < m; ++p) {
    if (t[p] == st.Reference[p]) continue;
    const uint8_t b = static_cast<uint8_t>(t[p]);
    if (b < st.Lo[p]) st.Lo[p] = b;
    if (b > st.Hi[p]) st.Hi[p] = b;
  }
  // Past its end a text reads as zero bytes.
  for (size_t p = m; p < n; ++p)
    if (st.Reference[p] != '\0') st.Lo[p] = 0;
}

void MergeStats(TColumnStats& into, const TColumnStats& later, bool text) {
  into.AnyNull = into.AnyNull || later.AnyNull;
  if (!later.AnyValue) return;
  if (!into.AnyValue) {
    const bool anyNull = into.AnyNull;
    into = later;
    into.AnyNull = anyNull;
    return;
  }
  if (!text) {
    into.Integral = into.Integral && later.Integral;
    into.Min = std::min(into.Min, later.Min);
    into.Max = std::max(into.Max, later.Max);
    into.Or |= later.Or;
    into.And &= later.And;
    return;
  }
  if (!into.TextOk) return;
  if (!later.TextOk) {
    into.TextOk = false;
    return;
  }
  // What noting a text leaves depends only on the first text, the longest length, the
  // classes and, at each position, the least and the greatest byte (zero past a text's end).
  // `later` keeps exactly those of its texts, so noting texts that have them, its first text
  // padded to its length and that text with each position's least and greatest byte in turn,
  // notes what its own texts would have.
  std::string t = later.Reference;
  NoteText(into, t, later.Class);
  for (size_t p = 0; p < t.size(); ++p) {
    const char ref = later.Reference[p];
    const auto lo = static_cast<char>(std::min(later.Lo[p], static_cast<uint8_t>(ref)));
    const auto hi = static_cast<char>(std::max(later.Hi[p], static_cast<uint8_t>(ref)));
    if (lo != ref) {
      t[p] = lo;
      NoteText(into, t, later.Class);
    }
    if (hi != ref) {
      t[p] = hi;
      NoteText(into, t, later.Class);
    }
    t[p] = ref;
  }
}

}  // namespace internal

void TClientDataSet::TImpl::NoteRows(size_t col, uint32_t begin, uint32_t end,
                                     TColumnStats& st) const {
  const bool text = IsText[col];
  const TCompareKind kind = Kinds[col];
  const bool anyDeleted = Store.Live() != Store.Rows();
  for (uint32_t r = begin; r < end; ++r) {
    if (anyDeleted && Store.IsDeleted(r)) continue;
    if (Store.IsNull(r, col)) {
      st.AnyNull = true;
      continue;
    }
    const uint64_t& cell = Store.Row(r)[col];
    if (text) {
      NoteText(st, Store.TextOf(cell), internal::TRowStore::ClassOf(cell));
    } else {
      NoteNumber(st, kind, cell);
    }
  }
}

void TClientDataSet::TImpl::FreshenStats(size_t col) { FreshenStatsOf({static_cast<int>(col)}); }

void TClientDataSet::TImpl::FreshenStatsOf(const std::vector<int>& cols) {
  std::vector<size_t> stale;
  for (int c : cols) {
    const auto col = static_cast<size_t>(c);
    if (Stats[col].Stale && std::find(stale.begin(), stale.end(), col) == stale.end())
      stale.push_back(col);
  }
  if (stale.empty()) return;
  // Many rows go in pieces, each piece's stats noted on their own (all the pieces of all the
  // columns at once) and merged in the order of the rows.
  const uint32_t rows = Store.Rows();
  const size_t grain = internal::FixedPieceGrain(rows);
  const size_t pieces = (std::max<size_t>(rows, 1) + grain - 1) / grain;
  std::vector<TColumnStats> parts(stale.size() * pieces);
  internal::ParallelFor(parts.size(), 1, [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      const auto first = static_cast<uint32_t>(k % pieces * grain);
      NoteRows(stale[k / pieces], first, static_cast<uint32_t>(std::min<size_t>(rows, first + grain)), parts[k]);
    }
  });
  for (size_t i = 0; i < stale.size(); ++i) {
    TColumnStats st = std::move(parts[i * pieces]);
    for (size_t p = 1; p < pieces; ++p) MergeStats(st, parts[i * pieces + p], IsText[stale[i]]);
    Stats[stale[i]] = std::move(st);
  }
}

}  // namespace zk
