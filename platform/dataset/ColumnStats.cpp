#include "platform/dataset/ColumnStats.h"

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

}  // namespace internal

void TClientDataSet::TImpl::FreshenStats(size_t col) {
  if (!Stats[col].Stale) return;
  TColumnStats st;
  const bool text = IsText[col];
  const TCompareKind kind = Kinds[col];
  const uint32_t rows = Store.Rows();
  const bool anyDeleted = Store.Live() != rows;
  for (uint32_t r = 0; r < rows; ++r) {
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
  Stats[col] = std::move(st);
}

}  // namespace zk
