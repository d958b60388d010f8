#include "platform/ClientDataSet.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <set>

#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/internal/Decimal.h"
#include "platform/internal/LocaleData.h"
#include "platform/internal/Text.h"

namespace zk {

// Definitions and live rows of a dataset in arrival order, in the dataset's own storage form.
class TDataPacket {
 public:
  TFieldDefs Defs;
  uint32_t Rows = 0;
  std::vector<uint64_t> Cells;  // Rows x column count
  std::vector<uint64_t> Nulls;  // Rows x null words
  std::string Arena;
};

namespace {

// A text cell packs its arena offset (high 40 bits) and byte length (low 24 bits).
constexpr uint64_t kMaxTextLength = (uint64_t{1} << 24) - 1;
constexpr uint64_t kMaxArena = uint64_t{1} << 40;

struct TColumn {
  std::string Name;
  TFieldType Type = TFieldType::ftUnknown;
  int Scale = 0;
};

// A cell value outside the storage: a key value or an edit buffer entry.
struct TKeyCell {
  bool Null = true;
  uint64_t Bits = 0;
  std::string Text;
};

struct TCellView {
  bool Null = true;
  uint64_t Bits = 0;
  std::string_view Text;
};

enum class TCompareKind : uint8_t { kInt, kDouble, kText };

TCompareKind KindOf(TFieldType t) {
  switch (t) {
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      return TCompareKind::kDouble;
    case TFieldType::ftString:
      return TCompareKind::kText;
    default:
      return TCompareKind::kInt;
  }
}

int64_t Pow10(int n) {
  int64_t r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

uint64_t DoubleBits(double d) { return std::bit_cast<uint64_t>(d); }
double BitsDouble(uint64_t b) { return std::bit_cast<double>(b); }

[[noreturn]] void RaiseInvalid(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

std::optional<bool> ParseBoolean(std::string_view text) {
  std::string_view t = TrimView(text);
  if (internal::SameTextAscii(t, "true")) return true;
  if (internal::SameTextAscii(t, "false")) return false;
  return std::nullopt;
}

std::optional<TDateTime> ParseDate(std::string_view text) {
  if (auto d = TryStrToDate(text)) return d;
  return TryISOToDateTime(TrimView(text));
}

// Fixed-point units (ten-thousandths) of `value` rounded half away from zero to `scale`.
int64_t FixedFromDouble(double value, int scale) {
  int64_t factor = Pow10(4 - scale);
  auto r = internal::ScaledRound(value, scale, INT64_MAX / factor);
  if (!r) {
    throw EConvertError("Value " + FloatToStr(value) + " is out of range for a fixed-point field");
  }
  return *r * factor;
}

// Converts `v` to a cell of column `col`'s type. Raises EConvertError for a text that is no
// value of that type.
void ToCell(const TColumn& col, const Variant& v, TKeyCell& out) {
  out.Text.clear();
  if (v.IsClear()) {
    out.Null = true;
    out.Bits = 0;
    return;
  }
  out.Null = false;
  const bool isText = v.VarType() == TVarType::varString;
  std::string text;
  if (isText) text = v.AsString();
  switch (col.Type) {
    case TFieldType::ftString:
      out.Text = isText ? std::move(text) : v.AsString();
      out.Bits = 0;
      return;
    case TFieldType::ftBoolean: {
      bool b;
      if (isText) {
        auto p = ParseBoolean(text);
        if (!p) RaiseInvalid(text, "boolean value");
        b = *p;
      } else {
        b = v.AsBoolean();
      }
      out.Bits = b ? 1 : 0;
      return;
    }
    case TFieldType::ftInteger: {
      int64_t i;
      if (isText) {
        auto p = TryStrToInt64(text);
        if (!p) RaiseInvalid(text, "integer value");
        i = *p;
      } else {
        i = v.AsInt64();
      }
      out.Bits = static_cast<uint64_t>(i);
      return;
    }
    case TFieldType::ftFloat: {
      double d;
      if (isText) {
        auto p = TryStrToFloat(text);
        if (!p) RaiseInvalid(text, "floating point value");
        d = *p;
      } else {
        d = v.AsDouble();
      }
      out.Bits = DoubleBits(d);
      return;
    }
    case TFieldType::ftFixed: {
      int64_t units;
      if (isText) {
        auto p = TryStrToFloat(text);
        if (!p) RaiseInvalid(text, "floating point value");
        units = FixedFromDouble(*p, col.Scale);
      } else if (v.VarType() == TVarType::varCurrency) {
        units = v.AsCurrency().RoundTo(col.Scale).Units;
      } else if (v.VarType() == TVarType::varInteger || v.VarType() == TVarType::varBoolean) {
        units = v.AsCurrency().Units;
      } else {
        units = FixedFromDouble(v.AsDouble(), col.Scale);
      }
      out.Bits = static_cast<uint64_t>(units);
      return;
    }
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: {
      TDateTime d;
      if (isText) {
        auto p = ParseDate(text);
        if (!p) RaiseInvalid(text, "date");
        d = *p;
      } else {
        d = v.AsDateTime();
      }
      if (col.Type == TFieldType::ftDate) d = DateOf(d);
      out.Bits = DoubleBits(d.Value);
      return;
    }
    case TFieldType::ftUnknown:
      break;
  }
  throw EDatabaseError("Field '" + col.Name + "' has no data type");
}

int CompareCells(TCompareKind kind, const internal::TLocaleData& locale, const TCellView& a,
                 const TCellView& b) {
  if (a.Null || b.Null) return a.Null == b.Null ? 0 : (a.Null ? -1 : 1);
  switch (kind) {
    case TCompareKind::kInt: {
      int64_t x = static_cast<int64_t>(a.Bits), y = static_cast<int64_t>(b.Bits);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case TCompareKind::kDouble: {
      double x = BitsDouble(a.Bits), y = BitsDouble(b.Bits);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case TCompareKind::kText:
      return internal::CompareCollated(locale, a.Text, b.Text);
  }
  return 0;
}

TCellView ViewOf(const TKeyCell& c) { return TCellView{c.Null, c.Bits, c.Text}; }

}  // namespace

// Storage: rows are fixed-width 8-byte cells (row-major) plus a null bitmap per row; texts
// live in one arena per dataset. A row's id is its arrival number; deleted rows keep their
// id and storage until the content is replaced.
struct TClientDataSet::TImpl {
  struct TProbe {
    std::vector<TKeyCell> Cells;
  };

  // Orders row ids by the index fields, then by arrival; compares a row with a probe on the
  // probe's leading fields only (heterogeneous lookup).
  struct TRowLess {
    using is_transparent = void;
    const TImpl* Impl;
    bool operator()(uint32_t a, uint32_t b) const { return Impl->CompareRows(a, b) < 0; }
    bool operator()(uint32_t a, const TProbe& p) const { return Impl->CompareProbe(a, p) < 0; }
    bool operator()(const TProbe& p, uint32_t a) const { return Impl->CompareProbe(a, p) > 0; }
  };
  using TOrder = std::set<uint32_t, TRowLess>;
  using TPos = TOrder::iterator;

  TClientDataSet* Self;
  bool Active = false;
  TDataSetState State = TDataSetState::dsInactive;

  std::vector<TColumn> Cols;
  std::vector<TCompareKind> Kinds;
  size_t NCols = 0;
  size_t NullWords = 0;
  std::vector<uint64_t> Cells;
  std::vector<uint64_t> Nulls;
  std::vector<uint8_t> Deleted;
  std::string Arena;
  size_t Garbage = 0;  // arena bytes no live cell refers to
  size_t Live = 0;
  std::vector<std::unique_ptr<TField>> Fields;

  std::string IndexNames;
  std::vector<int> IndexCols;
  std::unique_ptr<TOrder> Order;
  TPos Cur;
  bool Eof = true;
  std::optional<TProbe> Range;

  // Edit buffer (dsEdit: a copy of row EditRow; dsInsert: the new row).
  uint32_t EditRow = 0;
  std::vector<TKeyCell> Buffer;

  explicit TImpl(TClientDataSet* self) : Self(self) { ResetOrder(); }

  uint32_t RowCount() const { return static_cast<uint32_t>(Deleted.size()); }

  // Cells ------------------------------------------------------------------------------
  bool IsNullCell(uint32_t row, size_t col) const {
    return (Nulls[row * NullWords + col / 64] >> (col % 64)) & 1;
  }
  void SetNullBit(uint32_t row, size_t col, bool isNull) {
    uint64_t& w = Nulls[row * NullWords + col / 64];
    uint64_t bit = uint64_t{1} << (col % 64);
    w = isNull ? (w | bit) : (w & ~bit);
  }
  std::string_view TextOf(uint64_t bits) const {
    return std::string_view(Arena).substr(bits >> 24, bits & kMaxTextLength);
  }
  TCellView RowCell(uint32_t row, size_t col) const {
    TCellView v;
    v.Null = IsNullCell(row, col);
    v.Bits = Cells[row * NCols + col];
    if (!v.Null && Kinds[col] == TCompareKind::kText) v.Text = TextOf(v.Bits);
    return v;
  }
  uint64_t StoreText(std::string_view text) {
    if (text.size() > kMaxTextLength) {
      throw EDatabaseError("Text of " + std::to_string(text.size()) +
                           " bytes exceeds the dataset's limit of 16 MiB per cell");
    }
    if (Arena.size() + text.size() >= kMaxArena) throw EDatabaseError("Dataset text storage is full");
    uint64_t bits = (static_cast<uint64_t>(Arena.size()) << 24) | text.size();
    Arena.append(text);
    return bits;
  }
  void WriteCell(uint32_t row, size_t col, const TKeyCell& c) {
    uint64_t& slot = Cells[row * NCols + col];
    if (Kinds[col] == TCompareKind::kText) {
      if (!IsNullCell(row, col)) {
        if (!c.Null && TextOf(slot) == c.Text) return;
        Garbage += slot & kMaxTextLength;
      }
      slot = c.Null ? 0 : StoreText(c.Text);
    } else {
      slot = c.Null ? 0 : c.Bits;
    }
    SetNullBit(row, col, c.Null);
  }

  // Order ------------------------------------------------------------------------------
  int CompareRows(uint32_t a, uint32_t b) const {
    if (!IndexCols.empty()) {
      const internal::TLocaleData& locale = internal::UserLocale();
      for (int col : IndexCols) {
        size_t c = static_cast<size_t>(col);
        int r = CompareCells(Kinds[c], locale, RowCell(a, c), RowCell(b, c));
        if (r != 0) return r;
      }
    }
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  int CompareProbe(uint32_t row, const TProbe& p) const {
    const internal::TLocaleData& locale = internal::UserLocale();
    for (size_t i = 0; i < p.Cells.size(); ++i) {
      size_t c = static_cast<size_t>(IndexCols[i]);
      int r = CompareCells(Kinds[c], locale, RowCell(row, c), ViewOf(p.Cells[i]));
      if (r != 0) return r;
    }
    return 0;
  }
  void ResetOrder() {
    Order = std::make_unique<TOrder>(TRowLess{this});
    Cur = Order->end();
    Eof = true;
    Range.reset();
  }
  void RebuildOrder() {
    std::vector<uint32_t> ids;
    ids.reserve(Live);
    for (uint32_t r = 0; r < RowCount(); ++r)
      if (!Deleted[r]) ids.push_back(r);
    if (!IndexCols.empty()) {
      TRowLess less{this};
      std::sort(ids.begin(), ids.end(), less);
    }
    ResetOrder();
    for (uint32_t id : ids) Order->emplace_hint(Order->end(), id);
    Cur = Order->end();
  }
  bool InRange(TPos it) const {
    return it != Order->end() && (!Range || CompareProbe(*it, *Range) == 0);
  }
  TPos RangeBegin() const {
    if (!Range) return Order->begin();
    auto it = Order->lower_bound(*Range);
    return InRange(it) ? it : Order->end();
  }
  bool HasCurrent() const { return Cur != Order->end(); }

  // Index names ------------------------------------------------------------------------
  std::vector<int> ResolveIndex(std::string_view names) const {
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
  int ColumnIndex(std::string_view name, bool raise) const {
    for (size_t i = 0; i < NCols; ++i)
      if (internal::SameTextAscii(Cols[i].Name, name)) return static_cast<int>(i);
    if (raise) throw EDatabaseError("Field '" + std::string(name) + "' not found");
    return -1;
  }

  // Keys ---------------------------------------------------------------------------------
  TProbe MakeProbe(const std::vector<Variant>& values, const char* operation) const {
    if (values.size() > IndexCols.size()) {
      throw EDatabaseError(std::string(operation) + ": " + std::to_string(values.size()) +
                           " key values for an index of " + std::to_string(IndexCols.size()) +
                           " fields ('" + IndexNames + "')");
    }
    TProbe p;
    p.Cells.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i)
      ToCell(Cols[static_cast<size_t>(IndexCols[i])], values[i], p.Cells[i]);
    return p;
  }

  // State ------------------------------------------------------------------------------
  void CheckActive() const {
    if (!Active) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  }
  void CheckEditing() const {
    if (State != TDataSetState::dsEdit && State != TDataSetState::dsInsert)
      throw EDatabaseError("Dataset not in edit or insert mode");
  }
  void PostIfEditing() {
    if (State == TDataSetState::dsEdit || State == TDataSetState::dsInsert) Self->Post();
  }

  // The cell a field reads: the edit buffer while editing, else the current row.
  TCellView ReadCell(size_t col) const {
    if (State == TDataSetState::dsEdit || State == TDataSetState::dsInsert) return ViewOf(Buffer[col]);
    if (!Active || !HasCurrent()) return TCellView{};
    return RowCell(*Cur, col);
  }
  void WriteField(size_t col, const Variant& v) {
    CheckEditing();
    TKeyCell cell;
    ToCell(Cols[col], v, cell);
    Buffer[col] = std::move(cell);
  }

  void LoadBuffer(uint32_t row) {
    Buffer.assign(NCols, TKeyCell{});
    for (size_t c = 0; c < NCols; ++c) {
      TCellView v = RowCell(row, c);
      Buffer[c].Null = v.Null;
      Buffer[c].Bits = v.Bits;
      if (!v.Null && Kinds[c] == TCompareKind::kText) Buffer[c].Text.assign(v.Text);
    }
  }

  bool IndexChanged(uint32_t row) const {
    for (int col : IndexCols) {
      size_t c = static_cast<size_t>(col);
      TCellView old = RowCell(row, c);
      const TKeyCell& now = Buffer[c];
      if (old.Null != now.Null) return true;
      if (old.Null) continue;
      if (Kinds[c] == TCompareKind::kText ? old.Text != now.Text : old.Bits != now.Bits) return true;
    }
    return false;
  }

  uint32_t NewRow() {
    uint32_t row = RowCount();
    if (row == UINT32_MAX) throw EDatabaseError("Dataset row limit reached");
    Cells.resize(Cells.size() + NCols, 0);
    Nulls.resize(Nulls.size() + NullWords, ~uint64_t{0});
    Deleted.push_back(0);
    ++Live;
    return row;
  }

  void CompactArenaIfWasteful() {
    if (Garbage < (size_t{1} << 20) || Garbage * 2 < Arena.size()) return;
    std::string fresh;
    fresh.reserve(Arena.size() - Garbage);
    for (uint32_t r = 0; r < RowCount(); ++r) {
      for (size_t c = 0; c < NCols; ++c) {
        if (Kinds[c] != TCompareKind::kText || IsNullCell(r, c)) continue;
        uint64_t& slot = Cells[r * NCols + c];
        if (Deleted[r]) {
          slot = 0;
          SetNullBit(r, c, true);
          continue;
        }
        std::string_view t = TextOf(slot);
        uint64_t bits = (static_cast<uint64_t>(fresh.size()) << 24) | t.size();
        fresh.append(t);
        slot = bits;
      }
    }
    Arena = std::move(fresh);
    Garbage = 0;
  }

  // Definitions ------------------------------------------------------------------------
  void Open(const TFieldDefs& defs) {
    if (defs.Count() == 0) throw EDatabaseError("Cannot create a dataset without field definitions");
    std::vector<TColumn> cols;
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
      cols.push_back(TColumn{d.Name, d.DataType, d.DataType == TFieldType::ftFixed ? d.Scale : 0});
    }
    Cols = std::move(cols);
    NCols = Cols.size();
    NullWords = (NCols + 63) / 64;
    Kinds.clear();
    for (const auto& c : Cols) Kinds.push_back(KindOf(c.Type));
    Fields.clear();
    for (size_t i = 0; i < NCols; ++i)
      Fields.push_back(std::make_unique<TField>(*Self, static_cast<int>(i)));
    ClearRows();
    Active = true;
    State = TDataSetState::dsBrowse;
  }
  void ClearRows() {
    Cells.clear();
    Nulls.clear();
    Deleted.clear();
    Arena.clear();
    Garbage = 0;
    Live = 0;
    Buffer.clear();
    ResetOrder();
  }
};

// ---- TClientDataSet ----------------------------------------------------------------------

TClientDataSet::TClientDataSet() : FImpl(std::make_unique<TImpl>(this)) {}
TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::CreateDataSet() {
  TImpl& m = *FImpl;
  m.Active = false;
  m.State = TDataSetState::dsInactive;
  m.Open(FFieldDefs);
  try {
    m.IndexCols = m.ResolveIndex(m.IndexNames);
  } catch (...) {
    m.IndexCols.clear();
    m.IndexNames.clear();
    throw;
  }
  m.RebuildOrder();
}

void TClientDataSet::Close() {
  TImpl& m = *FImpl;
  m.ClearRows();
  m.Fields.clear();
  m.Cols.clear();
  m.Kinds.clear();
  m.NCols = 0;
  m.NullWords = 0;
  m.IndexCols.clear();
  m.Active = false;
  m.State = TDataSetState::dsInactive;
}

bool TClientDataSet::Active() const { return FImpl->Active; }
TDataSetState TClientDataSet::State() const { return FImpl->State; }

int TClientDataSet::FieldCount() const { return static_cast<int>(FImpl->Fields.size()); }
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
  m.PostIfEditing();
  m.Cur = m.RangeBegin();
  m.Eof = !m.HasCurrent();
}

void TClientDataSet::Next() {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
  if (m.Eof || !m.HasCurrent()) {
    m.Eof = true;
    return;
  }
  auto next = std::next(m.Cur);
  if (m.InRange(next)) {
    m.Cur = next;
  } else {
    m.Eof = true;
  }
}

bool TClientDataSet::Eof() const { return !FImpl->Active || FImpl->Eof; }

bool TClientDataSet::IsEmpty() const {
  const TImpl& m = *FImpl;
  if (!m.Active) return true;
  if (!m.Range) return m.Live == 0;
  return m.RangeBegin() == m.Order->end();
}

int TClientDataSet::RecordCount() const {
  const TImpl& m = *FImpl;
  if (!m.Active) return 0;
  if (!m.Range) return static_cast<int>(m.Live);
  int n = 0;
  for (auto it = m.RangeBegin(); m.InRange(it); ++it) ++n;
  return n;
}

void TClientDataSet::Edit() {
  TImpl& m = *FImpl;
  m.CheckActive();
  if (m.State == TDataSetState::dsEdit || m.State == TDataSetState::dsInsert) return;
  if (!m.HasCurrent()) {
    Append();
    return;
  }
  m.EditRow = *m.Cur;
  m.LoadBuffer(m.EditRow);
  m.State = TDataSetState::dsEdit;
}

void TClientDataSet::Append() {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
  m.Buffer.assign(m.NCols, TKeyCell{});
  m.State = TDataSetState::dsInsert;
}

void TClientDataSet::Post() {
  TImpl& m = *FImpl;
  m.CheckActive();
  if (m.State == TDataSetState::dsInsert) {
    uint32_t row = m.NewRow();
    for (size_t c = 0; c < m.NCols; ++c) m.WriteCell(row, c, m.Buffer[c]);
    m.Cur = m.Order->insert(row).first;
  } else if (m.State == TDataSetState::dsEdit) {
    uint32_t row = m.EditRow;
    bool moves = m.IndexChanged(row);
    if (moves) m.Order->erase(m.Cur);
    for (size_t c = 0; c < m.NCols; ++c) m.WriteCell(row, c, m.Buffer[c]);
    if (moves) m.Cur = m.Order->insert(row).first;
  } else {
    return;
  }
  m.Buffer.clear();
  m.State = TDataSetState::dsBrowse;
  m.Eof = false;
  m.CompactArenaIfWasteful();
}

void TClientDataSet::Cancel() {
  TImpl& m = *FImpl;
  if (m.State != TDataSetState::dsEdit && m.State != TDataSetState::dsInsert) return;
  m.Buffer.clear();
  m.State = TDataSetState::dsBrowse;
}

void TClientDataSet::Delete() {
  TImpl& m = *FImpl;
  m.CheckActive();
  if (m.State == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  Cancel();
  if (!m.HasCurrent() || !m.InRange(m.Cur)) {
    throw EDatabaseError("Cannot perform this operation on an empty dataset");
  }
  bool atRangeStart = m.Cur == m.Order->begin() || !m.InRange(std::prev(m.Cur));
  auto prev = atRangeStart ? m.Order->end() : std::prev(m.Cur);
  uint32_t row = *m.Cur;
  auto next = m.Order->erase(m.Cur);
  m.Deleted[row] = 1;
  --m.Live;
  for (size_t c = 0; c < m.NCols; ++c) {
    if (m.Kinds[c] == TCompareKind::kText && !m.IsNullCell(row, c))
      m.Garbage += m.Cells[row * m.NCols + c] & kMaxTextLength;
  }
  if (m.InRange(next)) {
    m.Cur = next;
    m.Eof = false;
  } else {
    m.Cur = prev;  // the new last row of the range, or none
    m.Eof = true;
  }
  m.CompactArenaIfWasteful();
}

TDataPacketPtr TClientDataSet::GetData() const {
  const TImpl& m = *FImpl;
  m.CheckActive();
  auto packet = std::make_shared<TDataPacket>();
  for (const auto& c : m.Cols) packet->Defs.Add(c.Name, c.Type, 0, c.Scale);
  // Keep the declared sizes.
  if (FFieldDefs.Count() == static_cast<int>(m.NCols)) packet->Defs.Assign(FFieldDefs);
  packet->Rows = static_cast<uint32_t>(m.Live);
  packet->Cells.reserve(m.Live * m.NCols);
  packet->Nulls.reserve(m.Live * m.NullWords);
  packet->Arena.reserve(m.Arena.size() - std::min(m.Garbage, m.Arena.size()));
  for (uint32_t r = 0; r < m.RowCount(); ++r) {
    if (m.Deleted[r]) continue;
    for (size_t c = 0; c < m.NCols; ++c) {
      uint64_t bits = m.Cells[r * m.NCols + c];
      if (m.Kinds[c] == TCompareKind::kText && !m.IsNullCell(r, c)) {
        std::string_view t = m.TextOf(bits);
        bits = (static_cast<uint64_t>(packet->Arena.size()) << 24) | t.size();
        packet->Arena.append(t);
      }
      packet->Cells.push_back(bits);
    }
    for (size_t w = 0; w < m.NullWords; ++w) packet->Nulls.push_back(m.Nulls[r * m.NullWords + w]);
  }
  return packet;
}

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
  m.Cells = data->Cells;
  m.Nulls = data->Nulls;
  m.Arena = data->Arena;
  m.Deleted.assign(data->Rows, 0);
  m.Live = data->Rows;
  std::vector<int> cols;
  try {
    cols = m.ResolveIndex(m.IndexNames);
  } catch (...) {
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

const std::string& TClientDataSet::IndexFieldNames() const { return FImpl->IndexNames; }

void TClientDataSet::SetIndexFieldNames(std::string_view names) {
  TImpl& m = *FImpl;
  if (!m.Active) {
    m.IndexNames = std::string(names);
    return;
  }
  m.PostIfEditing();
  std::vector<int> cols = m.ResolveIndex(names);
  m.IndexNames = std::string(names);
  if (cols == m.IndexCols) {
    m.Range.reset();
  } else {
    m.IndexCols = std::move(cols);
    m.RebuildOrder();
  }
  First();
}

void TClientDataSet::SetRange(const std::vector<Variant>& start, const std::vector<Variant>& end) {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
  if (start.size() != end.size()) throw EDatabaseError("SetRange: start and end differ in length");
  for (size_t i = 0; i < start.size(); ++i) {
    if (!(start[i] == end[i]))
      throw EDatabaseError("SetRange: only equal start and end values are supported");
  }
  TImpl::TProbe probe = m.MakeProbe(start, "SetRange");
  m.Range = std::move(probe);
  First();
}

void TClientDataSet::CancelRange() {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
  m.Range.reset();
  First();
}

bool TClientDataSet::FindKey(const std::vector<Variant>& keyValues) {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
  TImpl::TProbe probe = m.MakeProbe(keyValues, "FindKey");
  const internal::TLocaleData& locale = internal::UserLocale();
  const TImpl::TProbe* search = &probe;
  if (m.Range) {
    // The row must match both the range and the key; they agree on their common fields.
    size_t common = std::min(probe.Cells.size(), m.Range->Cells.size());
    for (size_t i = 0; i < common; ++i) {
      size_t c = static_cast<size_t>(m.IndexCols[i]);
      if (CompareCells(m.Kinds[c], locale, ViewOf(probe.Cells[i]), ViewOf(m.Range->Cells[i])) != 0)
        return false;
    }
    if (m.Range->Cells.size() > probe.Cells.size()) search = &*m.Range;
  }
  auto it = m.Order->lower_bound(*search);
  if (it == m.Order->end() || m.CompareProbe(*it, *search) != 0) return false;
  m.Cur = it;
  m.Eof = false;
  return true;
}

// ---- TField ------------------------------------------------------------------------------

namespace {

struct TFieldAccess {
  const TColumn& Col;
  TCellView Cell;
};

}  // namespace

TField::TField(TClientDataSet& owner, int index) : FOwner(&owner), FIndex(index) {}

const std::string& TField::FieldName() const {
  return FOwner->FImpl->Cols[static_cast<size_t>(FIndex)].Name;
}
TFieldType TField::DataType() const { return FOwner->FImpl->Cols[static_cast<size_t>(FIndex)].Type; }
int TField::Scale() const { return FOwner->FImpl->Cols[static_cast<size_t>(FIndex)].Scale; }

#define ZK_FIELD_CELL                                                   \
  const TClientDataSet::TImpl& m = *FOwner->FImpl;                      \
  const TColumn& col = m.Cols[static_cast<size_t>(FIndex)];             \
  const TCellView cell = m.ReadCell(static_cast<size_t>(FIndex));       \
  (void)col

bool TField::IsNull() const {
  ZK_FIELD_CELL;
  return cell.Null;
}

bool TField::AsBoolean() const {
  ZK_FIELD_CELL;
  if (cell.Null) return false;
  switch (col.Type) {
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      return BitsDouble(cell.Bits) != 0.0;
    case TFieldType::ftString: {
      auto b = ParseBoolean(cell.Text);
      if (!b) RaiseInvalid(cell.Text, "boolean value");
      return *b;
    }
    default:
      return cell.Bits != 0;
  }
}

int64_t TField::AsLargeInt() const {
  ZK_FIELD_CELL;
  if (cell.Null) return 0;
  switch (col.Type) {
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: {
      double d = BitsDouble(cell.Bits);
      auto r = internal::ScaledRound(d, 0, INT64_MAX);
      if (!r) throw EConvertError("Value " + FloatToStr(d) + " of field '" + col.Name +
                                  "' is out of the integer range");
      return *r;
    }
    case TFieldType::ftFixed:
      return Currency{static_cast<int64_t>(cell.Bits)}.RoundTo(0).Units / Currency::kScale;
    case TFieldType::ftString: {
      auto i = TryStrToInt64(cell.Text);
      if (!i) RaiseInvalid(cell.Text, "integer value");
      return *i;
    }
    default:
      return static_cast<int64_t>(cell.Bits);
  }
}

int32_t TField::AsInteger() const {
  int64_t v = AsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) {
    throw EConvertError("Value " + IntToStr(v) + " of field '" + FieldName() +
                        "' is out of the Integer range");
  }
  return static_cast<int32_t>(v);
}

double TField::AsFloat() const {
  ZK_FIELD_CELL;
  if (cell.Null) return 0.0;
  switch (col.Type) {
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      return BitsDouble(cell.Bits);
    case TFieldType::ftFixed:
      return Currency{static_cast<int64_t>(cell.Bits)}.ToDouble();
    case TFieldType::ftString: {
      auto d = TryStrToFloat(cell.Text);
      if (!d) RaiseInvalid(cell.Text, "floating point value");
      return *d;
    }
    default:
      return static_cast<double>(static_cast<int64_t>(cell.Bits));
  }
}

Currency TField::AsCurrency() const {
  ZK_FIELD_CELL;
  if (cell.Null) return Currency{};
  switch (col.Type) {
    case TFieldType::ftFixed:
      return Currency{static_cast<int64_t>(cell.Bits)};
    case TFieldType::ftInteger:
    case TFieldType::ftBoolean: {
      int64_t v = static_cast<int64_t>(cell.Bits);
      if (v > INT64_MAX / Currency::kScale || v < INT64_MIN / Currency::kScale)
        throw EConvertError("Value " + IntToStr(v) + " of field '" + col.Name +
                            "' is out of the Currency range");
      return Currency{v * Currency::kScale};
    }
    default:
      return Currency::FromDouble(AsFloat());
  }
}

TDateTime TField::AsDateTime() const {
  ZK_FIELD_CELL;
  if (cell.Null) return TDateTime{};
  if (col.Type == TFieldType::ftString) {
    auto d = ParseDate(cell.Text);
    if (!d) RaiseInvalid(cell.Text, "date");
    return *d;
  }
  return TDateTime{AsFloat()};
}

std::string TField::AsString() const {
  ZK_FIELD_CELL;
  if (cell.Null) return {};
  switch (col.Type) {
    case TFieldType::ftString:
      return std::string(cell.Text);
    case TFieldType::ftBoolean:
      return cell.Bits != 0 ? "True" : "False";
    case TFieldType::ftInteger:
      return IntToStr(static_cast<int64_t>(cell.Bits));
    case TFieldType::ftFloat:
      return FloatToStr(BitsDouble(cell.Bits));
    case TFieldType::ftFixed:
      return CurrToStr(Currency{static_cast<int64_t>(cell.Bits)});
    case TFieldType::ftDate:
      return DateToStr(TDateTime{BitsDouble(cell.Bits)});
    case TFieldType::ftDateTime:
      return DateTimeToStr(TDateTime{BitsDouble(cell.Bits)});
    case TFieldType::ftUnknown:
      break;
  }
  return {};
}

Variant TField::AsVariant() const {
  ZK_FIELD_CELL;
  if (cell.Null) return Variant::Null();
  switch (col.Type) {
    case TFieldType::ftString:
      return Variant(cell.Text);
    case TFieldType::ftBoolean:
      return Variant(cell.Bits != 0);
    case TFieldType::ftInteger:
      return Variant(static_cast<long long>(cell.Bits));
    case TFieldType::ftFloat:
      return Variant(BitsDouble(cell.Bits));
    case TFieldType::ftFixed:
      return Variant(Currency{static_cast<int64_t>(cell.Bits)});
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      return Variant(TDateTime{BitsDouble(cell.Bits)});
    case TFieldType::ftUnknown:
      break;
  }
  return Variant::Null();
}

#undef ZK_FIELD_CELL

void TField::SetAsBoolean(bool value) { SetAsVariant(Variant(value)); }
void TField::SetAsInteger(int64_t value) { SetAsVariant(Variant(static_cast<long long>(value))); }
void TField::SetAsFloat(double value) { SetAsVariant(Variant(value)); }
void TField::SetAsCurrency(Currency value) { SetAsVariant(Variant(value)); }
void TField::SetAsDateTime(TDateTime value) { SetAsVariant(Variant(value)); }

void TField::SetAsString(std::string_view value) {
  TClientDataSet::TImpl& m = *FOwner->FImpl;
  // An empty text clears a cell of any type but text.
  if (value.empty() && m.Cols[static_cast<size_t>(FIndex)].Type != TFieldType::ftString) {
    Clear();
    return;
  }
  SetAsVariant(Variant(value));
}

void TField::SetAsVariant(const Variant& value) {
  FOwner->FImpl->WriteField(static_cast<size_t>(FIndex), value);
}

void TField::Clear() { SetAsVariant(Variant::Null()); }

}  // namespace zk
