/*
 * Appends rows straight into a dataset's row store, without its edit state and without placing
 * each row in the order. The constructor notes the id the first new row will get, NewRow adds an
 * all-null row, and the setters then fill that latest row, so NewRow has to come before them.
 * Finish keeps the rows and leaves the order to be rebuilt later; an appender destroyed without
 * Finish marks its rows deleted instead.
 */
#include "platform/Exception.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSetImpl.h"

namespace zk {

// ---- TRowAppender -------------------------------------------------------------------------

TRowAppender::TRowAppender(TClientDataSet& target) : FImpl(*target.FImpl), FTarget(target) {
  TClientDataSet::TImpl& m = FImpl;
  m.CheckActive();
  if (m.State != TDataSetState::dsBrowse)
    throw EDatabaseError("Cannot append rows in bulk while a row is being edited");
  // Must run before FFirstRow is read: reclaiming gives the live rows new, lower ids and shrinks
  // Rows().
  m.ReclaimIfMostlyDeleted();
  FFirstRow = m.Store.Rows();
  FRow = FFirstRow;
}

TRowAppender::~TRowAppender() {
  if (FFinished) return;
  // The appended rows never entered the order, so marking them deleted restores the dataset.
  TClientDataSet::TImpl& m = FImpl;
  // MarkDeleted lowers the live count on each call, so a row already deleted must be skipped or it
  // would be counted twice.
  for (uint32_t r = FFirstRow; r < m.Store.Rows(); ++r)
    if (!m.Store.IsDeleted(r)) m.Store.MarkDeleted(r);
}

void TRowAppender::NewRow() {
  TClientDataSet::TImpl& m = FImpl;
  // True just before the first append, so the columns are marked once per load. ColumnRanks trusts
  // a column's Min and Max only while its stats are not stale.
  if (m.Store.Rows() == FFirstRow) {
    // Cells are written without noting their values; an index makes the stats again.
    for (internal::TColumnStats& st : m.Stats) st.Stale = true;
  }
  // The cell and null pointers are fetched again for each row, since an append may grow the first
  // chunk and move its rows.
  FRow = m.Store.AppendRow();
  FCells = m.Store.Row(FRow);
  FNulls = m.Store.Nulls(FRow);
}

// Takes bits already in the column's cell format and clears the null bit: column 70 is bit 6 of
// null word 1.
void TRowAppender::PutBits(int col, uint64_t bits) {
  const size_t c = static_cast<size_t>(col);
  FCells[c] = bits;
  FNulls[c / 64] &= ~(uint64_t{1} << (c % 64));
}

void TRowAppender::SetVariant(int col, const Variant& value) {
  TClientDataSet::TImpl& m = FImpl;
  const size_t c = static_cast<size_t>(col);
  internal::TKeyCell cell;
  internal::ToCell(m.Cols[c], value, cell);
  // The old text is only counted as garbage here; its bytes stay in the arena until a compaction.
  if (m.IsText[c] && !m.Store.IsNull(FRow, c)) m.Store.ReleaseText(FCells[c]);
  if (cell.Null) {
    FCells[c] = 0;
    FNulls[c / 64] |= uint64_t{1} << (c % 64);
  } else if (m.IsText[c]) {
    PutBits(col, m.Store.StoreTextAt(FRow, c, cell.Text));
  } else {
    PutBits(col, cell.Bits);
  }
}

// Expects a row fresh from NewRow: null source cells are skipped, relying on the target cell still
// being null, and no earlier text is released.
void TRowAppender::CopyRow(const TClientDataSet& source, TClientDataSet::TRowRef row) {
  TClientDataSet::TImpl& m = FImpl;
  const TClientDataSet::TImpl& s = *source.FImpl;
  bool same = s.NCols == m.NCols;
  // Cells are copied as raw bits, which mean the same only under an equal type and scale.
  for (size_t c = 0; same && c < m.NCols; ++c)
    same = s.Cols[c].Type == m.Cols[c].Type && s.Cols[c].Scale == m.Cols[c].Scale;
  if (!same) throw EDatabaseError("Cannot copy a row between datasets of other fields");
  const uint64_t* from = s.Store.Row(row.Id);
  for (size_t c = 0; c < m.NCols; ++c) {
    if (s.Store.IsNull(row.Id, c)) continue;
    // A longer text's cell holds a place in its own store's arena, so the text itself must be
    // stored again here.
    if (m.IsText[c]) {
      PutBits(static_cast<int>(c), m.Store.StoreTextAt(FRow, c, s.Store.TextOf(from[c])));
    } else {
      PutBits(static_cast<int>(c), from[c]);
    }
  }
}

// The bits are written directly when the column type matches; for any other type SetVariant
// converts the value.
void TRowAppender::SetInteger(int col, int64_t value) {
  if (FImpl.Cols[static_cast<size_t>(col)].Type != TFieldType::ftInteger)
    return SetVariant(col, Variant(static_cast<long long>(value)));
  PutBits(col, static_cast<uint64_t>(value));
}

void TRowAppender::SetBoolean(int col, bool value) {
  if (FImpl.Cols[static_cast<size_t>(col)].Type != TFieldType::ftBoolean)
    return SetVariant(col, Variant(value));
  PutBits(col, value ? 1 : 0);
}

void TRowAppender::SetFloat(int col, double value) {
  const internal::TColumn& c = FImpl.Cols[static_cast<size_t>(col)];
  if (c.Type == TFieldType::ftFloat) return PutBits(col, internal::DoubleBits(value));
  if (c.Type == TFieldType::ftFixed)
    return PutBits(col, static_cast<uint64_t>(internal::FixedFromDouble(value, c.Scale)));
  SetVariant(col, Variant(value));
}

void TRowAppender::SetCurrency(int col, Currency value) {
  const internal::TColumn& c = FImpl.Cols[static_cast<size_t>(col)];
  if (c.Type != TFieldType::ftFixed) return SetVariant(col, Variant(value));
  PutBits(col, static_cast<uint64_t>(value.RoundTo(c.Scale).Units));
}

void TRowAppender::SetDateTime(int col, TDateTime value) {
  const TFieldType type = FImpl.Cols[static_cast<size_t>(col)].Type;
  if (type != TFieldType::ftDate && type != TFieldType::ftDateTime)
    return SetVariant(col, Variant(value));
  // A date cell keeps the day alone, so the time part is dropped first.
  if (type == TFieldType::ftDate) value = DateOf(value);
  PutBits(col, internal::DoubleBits(value.Value));
}

void TRowAppender::SetString(int col, std::string_view value) {
  TClientDataSet::TImpl& m = FImpl;
  const size_t c = static_cast<size_t>(col);
  if (m.Cols[c].Type != TFieldType::ftString) {
    // An empty text clears a cell of any type but text, as TField::SetAsString does.
    return SetVariant(col, value.empty() ? Variant::Null() : Variant(value));
  }
  if (!m.Store.IsNull(FRow, c)) m.Store.ReleaseText(FCells[c]);
  PutBits(col, m.Store.StoreTextAt(FRow, c, value));
}

void TRowAppender::Finish() {
  if (FFinished) return;
  TClientDataSet::TImpl& m = FImpl;
  // Set before the work below, so the destructor no longer deletes the rows and a second call does
  // nothing.
  FFinished = true;
  if (m.Store.Rows() != FFirstRow) {
    // The rows take their places when the order is first used: a load whose index is set
    // anew before any use (or never used) builds no order for them.
    m.ResetOrder();
    // Follows ResetOrder, which empties the order; the flag is what tells that it still has to be
    // built from the store.
    m.OrderPending = true;
    m.Store.CompactIfWasteful(m.IsText);
  }
  if (!m.OrderPending) FTarget.First();  // a pending order starts on its first row
}


}  // namespace zk
