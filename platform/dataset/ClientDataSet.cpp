/*
 * Runs an in-memory table: rows live in a store, a separate order holds their row numbers sorted
 * by the index columns, and the cursor is a position in that order. Edits gather in a one-row
 * buffer and reach the store at Post, which moves the row in the order if its key changed. After
 * an index change the order is built at its first use, so methods that need positions call
 * EnsureOrder first, after posting any pending edit. Version goes up when the order or the range
 * changes, which tells whether the cached first position of the range still holds.
 */
#include "platform/dataset/ClientDataSet.h"

#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "platform/dataset/DataSetImpl.h"

// Opening and closing, the cursor, editing, data packets, ranges and keyed lookup.

namespace zk {

// Splits at ';' and skips blank pieces: "A; B;" gives the columns of A and B, and an empty text
// gives no columns. An unknown name raises.
std::vector<int> TClientDataSet::TImpl::ResolveIndex(std::string_view names) const {
  std::vector<int> cols;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view name = TrimView(names.substr(start, end - start));
    if (!name.empty()) cols.push_back(ColumnIndex(name, true));
    start = end + 1;
  }
  return cols;
}

// Names match without regard to ASCII case. Open refuses names that are equal in this sense, so
// the first match is the sole one.
int TClientDataSet::TImpl::ColumnIndex(std::string_view name, bool raise) const {
  for (size_t i = 0; i < NCols; ++i)
    if (internal::SameTextAscii(Cols[i].Name, name)) return static_cast<int>(i);
  if (raise) throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return -1;
}

// Value i belongs to index column i. Fewer values than index columns are allowed and match on the
// leading columns. Call EnsureOrder before this, because the packing depends on the plan of the
// built order.
void TClientDataSet::TImpl::MakeProbe(const std::vector<Variant>& values, const char* operation, TProbe& p) const {
  if (values.size() > IndexCols.size()) {
    throw EDatabaseError(std::string(operation) + ": " + std::to_string(values.size()) +
                         " key values for an index of " + std::to_string(IndexCols.size()) +
                         " fields ('" + IndexNames + "')");
  }
  p.Cells.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    internal::ToCell(Cols[static_cast<size_t>(IndexCols[i])], values[i], p.Cells[i]);
  PackProbe(p);
}

void TClientDataSet::TImpl::PostIfEditing() {
  if (State == TDataSetState::dsEdit || State == TDataSetState::dsInsert) Self->Post();
}

void TClientDataSet::TImpl::WriteField(size_t col, const Variant& v) {
  CheckEditing();
  internal::ToCell(Cols[col], v, Buffer[col]);
  // Marked after the conversion, so a value that raises during an edit leaves the column unmarked
  // and Post does not store it.
  Written[col] = 1;
}

// Prepares a new row: each column starts as null and stays so unless written. Cells are cleared in
// place, so their texts can keep their memory.
void TClientDataSet::TImpl::ClearBuffer() {
  if (Buffer.size() != NCols) Buffer.resize(NCols);
  for (internal::TKeyCell& cell : Buffer) {
    cell.Null = true;
    cell.Bits = 0;
    cell.Text.clear();
  }
  Written.assign(NCols, 0);
}

// The row's values are not loaded into the buffer. Cells left from an earlier edit may still be
// there, and Written tells which ones count for this row.
void TClientDataSet::TImpl::StartEdit(uint32_t row) {
  if (Buffer.size() != NCols) Buffer.resize(NCols);
  Written.assign(NCols, 0);
  EditRow = row;
}

// Compares the buffer with the stored row, so it must run before Post writes the new cells. Texts
// are compared exactly, so a change of case alone counts as a change.
bool TClientDataSet::TImpl::IndexChanged(uint32_t row) const {
  for (int col : IndexCols) {
    size_t c = static_cast<size_t>(col);
    if (!Written[c]) continue;
    internal::TCellView old = RowCell(row, c);
    const internal::TKeyCell& now = Buffer[c];
    if (old.Null != now.Null) return true;
    if (old.Null) continue;
    if (IsText[c] ? old.Text != now.Text : old.Bits != now.Bits) return true;
  }
  return false;
}

// Names must match exactly here, case included, since the existing columns are kept when this
// returns true. The scale matters for fixed-point columns alone, and declared sizes are ignored.
bool TClientDataSet::TImpl::SameColumns(const TFieldDefs& defs) const {
  if (defs.Count() != static_cast<int>(NCols)) return false;
  for (size_t i = 0; i < NCols; ++i) {
    const TFieldDef& d = defs[static_cast<int>(i)];
    const internal::TColumn& c = Cols[i];
    if (d.DataType != c.Type || d.Name != c.Name) return false;
    if (d.DataType == TFieldType::ftFixed && d.Scale != c.Scale) return false;
  }
  return true;
}

void TClientDataSet::TImpl::Open(const TFieldDefs& defs) {
  if (defs.Count() == 0) throw EDatabaseError("Cannot create a dataset without field definitions");
  // Built aside, so a bad definition raises before any member is touched.
  std::vector<internal::TColumn> cols;
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& d = defs[i];
    if (d.Name.empty()) throw EDatabaseError("Field definition " + std::to_string(i) + " has no name");
    if (d.DataType == TFieldType::ftUnknown)
      throw EDatabaseError("Field '" + d.Name + "' has no data type");
    if (d.DataType == TFieldType::ftFixed && (d.Scale < 0 || d.Scale > 4))
      throw EDatabaseError("Field '" + d.Name + "' has a scale outside 0..4");
    for (const auto& c : cols)
      if (internal::SameTextAscii(c.Name, d.Name))
        throw EDatabaseError("Duplicate field name '" + d.Name + "'");
    cols.push_back(internal::TColumn{d.Name, d.DataType, d.DataType == TFieldType::ftFixed ? d.Scale : 0});
  }
  Cols = std::move(cols);
  NCols = Cols.size();
  Kinds.clear();
  IsText.clear();
  for (const auto& c : Cols) {
    Kinds.push_back(internal::KindOf(c.Type));
    IsText.push_back(c.Type == TFieldType::ftString);
  }
  // The TField objects are replaced, so references and pointers to the old ones end here.
  Fields.clear();
  for (size_t i = 0; i < NCols; ++i)
    Fields.push_back(std::make_unique<TField>(*Self, static_cast<int>(i)));
  ClearRows();
  Active = true;
  State = TDataSetState::dsBrowse;
}

// Sizes the store and the statistics by NCols, so NCols must be set before the call; Open and
// Close both do so.
void TClientDataSet::TImpl::ClearRows() {
  ResetOrder();
  OrderPending = false;
  Plan.clear();
  Weights.assign(1, 1);
  PlannedLive = 0;
  Store.Reset(NCols);
  if (Stats.size() == NCols) {
    for (internal::TColumnStats& st : Stats) st = internal::TColumnStats{};
  } else {
    Stats.assign(NCols, internal::TColumnStats{});
  }
  Buffer.clear();
  Written.clear();
}

// ---- TClientDataSet ----------------------------------------------------------------------

TClientDataSet::TClientDataSet() : FImpl(std::make_unique<TImpl>(this)) {}
// Defined here because destroying the unique_ptr needs the complete TImpl.
TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::CreateDataSet() {
  TImpl& m = *FImpl;
  if (m.Active && m.SameColumns(FFieldDefs)) {
    // Re-opening with the columns it has (a statement executed again): only the rows go.
    m.ClearRows();
    m.State = TDataSetState::dsBrowse;
  } else {
    // Marked closed first, so that definitions refused by Open leave an inactive dataset.
    m.Active = false;
    m.State = TDataSetState::dsInactive;
    m.Open(FFieldDefs);
  }
  try {
    m.IndexCols = m.ResolveIndex(m.IndexNames);
  } catch (...) {
    // The index names a column that the new definitions lack. It is forgotten, so the next opening
    // does not fail on it again.
    m.IndexCols.clear();
    m.IndexNames.clear();
    throw;
  }
  m.RebuildOrder();
}

// A pending edit is dropped, not posted. IndexNames and the field definitions stay, so
// CreateDataSet can open the dataset again with the same index.
void TClientDataSet::Close() {
  TImpl& m = *FImpl;
  m.Fields.clear();
  m.Cols.clear();
  m.Kinds.clear();
  m.IsText.clear();
  m.NCols = 0;
  m.ClearRows();
  m.IndexCols.clear();
  m.Active = false;
  m.State = TDataSetState::dsInactive;
}

bool TClientDataSet::Active() const { return FImpl->Active; }
TDataSetState TClientDataSet::State() const { return FImpl->State; }

int TClientDataSet::FieldCount() const { return static_cast<int>(FImpl->Fields.size()); }
// `index` must lie within 0..FieldCount() - 1. The reference lasts until the dataset is closed or
// opened with other columns.
TField& TClientDataSet::Fields(int index) { return *FImpl->Fields[static_cast<size_t>(index)]; }

TField& TClientDataSet::FieldByName(std::string_view name) {
  TField* f = FindField(name);
  if (f == nullptr) throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return *f;
}

TField* TClientDataSet::FindField(std::string_view name) {
  int i = FImpl->ColumnIndex(name, false);
  return i < 0 ? nullptr : FImpl->Fields[static_cast<size_t>(i)].get();
}

void TClientDataSet::First() {
  TImpl& m = *FImpl;
  m.CheckActive();
  // Posting may move or add a row, so it comes before the first position is looked up.
  m.PostIfEditing();
  m.EnsureOrder();
  m.Cur = m.CachedBegin();
  m.Eof = !m.HasCurrent();
  m.PrefetchFrom(m.Cur, 8);
}

void TClientDataSet::Next() {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
  m.EnsureOrder();
  if (m.Eof || !m.HasCurrent()) {
    m.Eof = true;
    return;
  }
  auto next = m.Order.Next(m.Cur);
  if (m.InRange(next)) {
    m.Cur = next;
    // A hint only: the row ahead may lie past the range's end.
    const auto ahead = m.Order.PeekAhead(next, 8);
    if (ahead != m.Order.End()) m.Store.Prefetch(m.Order.Get(ahead));
  } else {
    // The cursor stays on the last row and just the flag changes, so the fields still read that
    // row after a loop has ended.
    m.Eof = true;
  }
}

bool TClientDataSet::Eof() const {
  const TImpl& m = *FImpl;
  if (!m.Active) return true;
  // With the order still pending, the flag may be set although there are rows; building the order
  // makes the first row current.
  if (m.Eof) m.EnsureOrder();
  return m.Eof;
}

bool TClientDataSet::IsEmpty() const {
  const TImpl& m = *FImpl;
  if (!m.Active) return true;
  if (!m.Range) return m.Store.Live() == 0;  // also while the order is pending (no range)
  // The current row, when inside the range, answers without a search.
  if (m.HasCurrent() && m.InRange(m.Cur)) return false;
  return m.CachedBegin() == m.Order.End();
}

int TClientDataSet::RecordCount() const {
  const TImpl& m = *FImpl;
  if (!m.Active) return 0;
  if (!m.Range) return static_cast<int>(m.Store.Live());
  // A range has no stored count, so this walks its rows; avoid calling it in a loop. A row being
  // inserted is counted once it is posted.
  int n = 0;
  for (auto it = m.RangeBegin(); m.InRange(it); it = m.Order.Next(it)) ++n;
  return n;
}

void TClientDataSet::Edit() {
  TImpl& m = *FImpl;
  m.CheckActive();
  if (m.State == TDataSetState::dsEdit || m.State == TDataSetState::dsInsert) return;
  m.EnsureOrder();
  if (!m.HasCurrent()) {
    // With no row to edit, the edit becomes an insertion.
    Append();
    return;
  }
  m.StartEdit(m.Order.Get(m.Cur));
  m.State = TDataSetState::dsEdit;
}

// The new row exists in the buffer alone until Post, so Cancel has nothing to remove from the
// store.
void TClientDataSet::Append() {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
  m.ClearBuffer();
  m.State = TDataSetState::dsInsert;
}

void TClientDataSet::Post() {
  TImpl& m = *FImpl;
  m.CheckActive();
  if (m.State == TDataSetState::dsInsert) {
    m.EnsureOrder();
    // Done before AppendRow, so that the row number taken next belongs to the store as it is
    // afterwards.
    m.ReclaimIfMostlyDeleted();
    uint32_t row = m.Store.AppendRow();
    // An insertion stores all columns, the unset ones as null; an edit below stores the written
    // ones alone.
    for (size_t c = 0; c < m.NCols; ++c) m.WriteCell(row, c, m.Buffer[c]);
    m.Cur = m.InsertRow(row, m.KeyNewRow(row));
    ++m.Version;
  } else if (m.State == TDataSetState::dsEdit) {
    uint32_t row = m.EditRow;
    // Must be asked before the cells are written, while the store still holds the old key.
    bool moves = m.IndexChanged(row);
    // The row leaves the order before its key changes, so that the order stays sound.
    if (moves) m.Order.Erase(m.Cur);
    for (size_t c = 0; c < m.NCols; ++c)
      if (m.Written[c]) m.WriteCell(row, c, m.Buffer[c]);
    if (moves) {
      // The row goes back in under its new key and the cursor follows it. An edit that leaves the
      // key alone skips this, and the cached range start stays valid.
      m.Cur = m.InsertRow(row, m.KeyNewRow(row));
      ++m.Version;
    }
  } else {
    return;
  }
  // The buffer keeps its cells (read only while editing), so the next row reuses their texts.
  m.State = TDataSetState::dsBrowse;
  m.Eof = false;
  m.Store.CompactIfWasteful(m.IsText);
}

// A change of state is enough: the store is untouched until Post, Append clears the buffer, and
// StartEdit resets the written marks.
void TClientDataSet::Cancel() {
  TImpl& m = *FImpl;
  if (m.State != TDataSetState::dsEdit && m.State != TDataSetState::dsInsert) return;
  m.State = TDataSetState::dsBrowse;
}

void TClientDataSet::Delete() {
  TImpl& m = *FImpl;
  m.CheckActive();
  // While inserting, the unposted row is what gets deleted; the stored rows stay as they are.
  if (m.State == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  Cancel();
  m.EnsureOrder();
  if (!m.HasCurrent() || !m.InRange(m.Cur)) {
    throw EDatabaseError("Cannot perform this operation on an empty dataset");
  }
  // The row number and the state of the cached start are read before the erase and the version
  // step, which would invalidate both.
  const uint32_t row = m.Order.Get(m.Cur);
  const bool beginKnown = m.BeginVersion == m.Version;
  const bool deletesBegin = beginKnown && m.Begin == m.Cur;
  auto next = m.Order.Erase(m.Cur);
  ++m.Version;
  m.Store.MarkDeleted(row);
  // Once most stored rows are deleted their storage goes back (positions in the order stay
  // valid), so a walk that deletes as it goes holds less and less.
  m.ReclaimIfMostlyDeleted();
  // The range's first row stays known: it is the one that followed when the first was
  // deleted; otherwise it lies before the deleted row, where an erase moves no position.
  if (beginKnown) {
    if (deletesBegin) m.Begin = m.InRange(next) ? next : m.Order.End();
    m.BeginVersion = m.Version;
  }
  // The following row becomes current. For rows A, B, C: deleting B leaves the cursor on C;
  // deleting C instead leaves it on B with Eof set, so a loop that deletes as it goes comes to an
  // end.
  if (m.InRange(next)) {
    m.Cur = next;
    m.Eof = false;
  } else {
    auto prev = m.Order.Prev(next);  // the new last row of the range, or none
    m.Cur = m.InRange(prev) ? prev : m.Order.End();
    m.Eof = true;
  }
}

// Takes a snapshot of the live rows, whatever the range. A pending edit is not part of it, and
// later changes here do not reach the packet.
TDataPacketPtr TClientDataSet::GetData() const {
  const TImpl& m = *FImpl;
  m.CheckActive();
  auto packet = std::make_shared<TDataPacket>();
  if (FFieldDefs.Count() == static_cast<int>(m.NCols)) {
    packet->Defs.Assign(FFieldDefs);  // keeps the declared sizes
  } else {
    // The definitions no longer fit the open columns, so they are rebuilt from the columns, with
    // size 0.
    for (const auto& c : m.Cols) packet->Defs.Add(c.Name, c.Type, 0, c.Scale);
  }
  packet->Store.CopyLiveFrom(m.Store, m.IsText);
  packet->Stats = m.Stats;
  return packet;
}

// Replaces the rows, and the columns if they differ; a null packet closes the dataset. A pending
// edit is lost. With equal definitions the TField objects survive, so references to them stay
// good.
void TClientDataSet::SetData(const TDataPacketPtr& data) {
  TImpl& m = *FImpl;
  if (!data) {
    Close();
    return;
  }
  if (!m.Active || !(data->Defs == FFieldDefs) || data->Defs.Count() != static_cast<int>(m.NCols)) {
    FFieldDefs.Assign(data->Defs);
    m.Active = false;
    m.Open(FFieldDefs);
  } else {
    m.ClearRows();
    m.State = TDataSetState::dsBrowse;
  }
  // Copied, not moved, so the same packet can be loaded again or into other datasets.
  m.Store = data->Store;
  m.Stats = data->Stats;
  std::vector<int> cols;
  try {
    cols = m.ResolveIndex(m.IndexNames);
  } catch (...) {
    // The new columns lack an index field. The rows stay loaded without an index, and the order is
    // built before the error goes on, so the dataset can still be used.
    m.IndexNames.clear();
    m.IndexCols.clear();
    m.RebuildOrder();
    First();
    throw;
  }
  m.IndexCols = std::move(cols);
  m.RebuildOrder();
  First();
}

// Moves the storage instead of copying rows. The source stays open but empty, and this dataset's
// former rows are dropped.
void TClientDataSet::TakeRows(TClientDataSet& source) {
  TImpl& m = *FImpl;
  TImpl& s = *source.FImpl;
  m.CheckActive();
  s.CheckActive();
  if (m.State != TDataSetState::dsBrowse || s.State != TDataSetState::dsBrowse)
    throw EDatabaseError("Cannot move rows while a row is being edited");
  if (!(FFieldDefs == source.FFieldDefs) || m.NCols != s.NCols)
    throw EDatabaseError("Cannot move rows between datasets of other fields");
  // Must come before ClearRows, which would wipe the rows about to be moved.
  if (&source == this) return;
  m.ClearRows();
  m.Store = std::move(s.Store);
  m.Stats = std::move(s.Stats);
  // Brings the moved-from store and statistics back to a valid empty state.
  s.ClearRows();
  m.RebuildOrder();
  First();
}

TClientDataSet::TRowRef TClientDataSet::CurrentRow() const {
  const TImpl& m = *FImpl;
  m.CheckActive();
  m.EnsureOrder();
  if (!m.HasCurrent()) throw EDatabaseError("No current row");
  // A row number in the store, not a position in the order, so it still names the row after the
  // cursor moves on.
  return TRowRef{m.Order.Get(m.Cur)};
}

// Compares the current row with `row` by value. Null equals just null, and texts must match
// exactly, not merely collate as equal.
bool TClientDataSet::SameValue(const TField& field, TRowRef row) const {
  const TImpl& m = *FImpl;
  if (&field.DataSet() != this) throw EDatabaseError("SameValue: a field of another dataset");
  const size_t c = static_cast<size_t>(field.Index());
  const internal::TCellView here = m.ReadCell(c);
  const internal::TCellView there = m.RowCell(row.Id, c);
  if (here.Null || there.Null) return here.Null == there.Null;
  switch (m.Cols[c].Type) {
    case TFieldType::ftString:
      return here.Text == there.Text;
    case TFieldType::ftFloat: {
      const double x = internal::BitsDouble(here.Bits), y = internal::BitsDouble(there.Bits);
      // Compared as numbers because the bits mislead: 0.0 and -0.0 are equal with different bits,
      // and NaN would not equal itself.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      return internal::BitsDouble(here.Bits) == internal::BitsDouble(there.Bits);
    case TFieldType::ftBoolean:
      return (here.Bits != 0) == (there.Bits != 0);
    default:  // integers and fixed-point amounts: their units
      return here.Bits == there.Bits;
  }
}

const std::string& TClientDataSet::IndexFieldNames() const { return FImpl->IndexNames; }

void TClientDataSet::SetIndexFieldNames(std::string_view names) {
  TImpl& m = *FImpl;
  if (!m.Active) {
    // Names are checked when the dataset opens, since there are no columns yet to check them
    // against.
    m.IndexNames = std::string(names);
    return;
  }
  m.PostIfEditing();
  // Resolved before anything is assigned, so an unknown name leaves the old index in place.
  std::vector<int> cols = m.ResolveIndex(names);
  m.IndexNames = std::string(names);
  if (cols == m.IndexCols) {
    if (m.OrderPending) return;  // built, and the first row made current, at its first use
    m.DropRange();
    ++m.Version;
    First();
  } else {
    m.IndexCols = std::move(cols);
    // The sort waits for the first use, so several index changes in a row cost one build.
    m.ResetOrder();
    m.OrderPending = true;
  }
}

void TClientDataSet::SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end) {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
  if (start.size() != end.size()) throw EDatabaseError("SetRange: start and end differ in length");
  // The check is skipped when both arguments are the same vector. Values are compared by type too,
  // so 16 and 16.0 are refused as different.
  for (size_t i = 0; &start != &end && i < start.size(); ++i) {
    if (!(start[i] == end[i]))
      throw EDatabaseError("SetRange: only equal start and end values are supported");
  }
  m.EnsureOrder();  // the probe is packed under the order's plan
  // Made in the spare probe, so that a value that does not convert leaves the range as it was.
  m.MakeProbe(start, "SetRange", m.SpareRange);
  if (!m.Range) m.Range.emplace();
  // The swap keeps the old range's cells as the next spare, so their memory is used again.
  std::swap(*m.Range, m.SpareRange);
  ++m.Version;
  First();
}

void TClientDataSet::CancelRange() {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
  m.DropRange();
  ++m.Version;
  First();
}

// Moves to the first row whose leading index fields equal the key. When none matches, the cursor
// stays where it was, though a pending edit has been posted.
bool TClientDataSet::FindKey(const std::vector<Variant>& keyValues) {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
  m.EnsureOrder();
  TImpl::TProbe& probe = m.KeyProbe;
  m.MakeProbe(keyValues, "FindKey", probe);
  const internal::TLocaleData& locale = internal::UserLocale();
  const TImpl::TProbe* search = &probe;
  if (m.Range) {
    // The row must match both the range and the key; they agree on their common fields.
    size_t common = std::min(probe.Cells.size(), m.Range->Cells.size());
    for (size_t i = 0; i < common; ++i) {
      size_t c = static_cast<size_t>(m.IndexCols[i]);
      if (internal::CompareCells(m.Kinds[c], locale, internal::ViewOf(probe.Cells[i]), internal::ViewOf(m.Range->Cells[i])) != 0)
        return false;
    }
    // The longer of the two covers both conditions. Range {16} and key {16, 5} search for the key;
    // range {16, 5} and key {16} search for the range; key {17} has already failed above.
    if (m.Range->Cells.size() > probe.Cells.size()) search = &*m.Range;
  }
  auto it = m.LowerBound(*search);
  // LowerBound gives the first row not below the probe, which may be a greater one, so equality is
  // tested as well.
  if (it == m.Order.End() || m.CompareProbe(m.Order.Get(it), m.Order.GetKey(it), *search, locale) != 0)
    return false;
  m.Cur = it;
  m.Eof = false;
  return true;
}

}  // namespace zk

