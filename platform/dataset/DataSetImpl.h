#pragma once

// The client dataset's implementation, shared by its files: the columns and their stats, the
// row store, the order and its key plan, the cursor, the range and the edit buffer. What runs
// once per row or per probe is defined here, inline; the rest lives with its concern:
// ColumnStats.cpp (statistics), KeyPlan.cpp (packed keys), Order.cpp (sort and tree build),
// ClientDataSet.cpp (opening, cursor, editing, ranges, keys), Field.cpp (field access),
// RowAppender.cpp (bulk append). Internal to the dataset's files.
//
// Rows live in a TRowStore; the order is a TRowTree of row ids, compared by the index fields
// and then by arrival (the row id), so equal keys keep their order of arrival.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LocaleData.h"
#include "platform/dataset/Cells.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/ColumnStats.h"
#include "platform/dataset/RowStore.h"
#include "platform/dataset/RowTree.h"

namespace zk {
namespace internal {

// A row id with its sort key.
struct TKeyed {
  uint64_t Key;
  uint32_t Id;
};

}  // namespace internal

// Definitions and live rows of a dataset in arrival order, in the dataset's own storage form.
class TDataPacket {
 public:
  TFieldDefs Defs;
  internal::TRowStore Store;  // live rows only
  std::vector<internal::TColumnStats> Stats;
};

struct TClientDataSet::TImpl {
  using TColumn = internal::TColumn;
  using TKeyCell = internal::TKeyCell;
  using TCellView = internal::TCellView;
  using TCompareKind = internal::TCompareKind;
  using TColumnStats = internal::TColumnStats;
  using TKeyed = internal::TKeyed;
  using TIter = internal::TRowTree::TIter;
  struct TProbe {
    std::vector<TKeyCell> Cells;
    size_t Exact = 0;  // leading cells packed under the current plan: the rows whose
    uint64_t Lo = 0;   // exact keys lie in [Lo, Hi) match them
    uint64_t Hi = 0;
  };

  // Packed index keys. The leading index fields whose values fit are packed, order-preserving,
  // into one key below 2^63 per row (kept beside the row id in the order), so that most
  // comparisons never touch
  // the rows. Each packed field maps its value to a digit in [0, Radix) and the key is the
  // mixed-radix number of those digits. The plan fits the values present when it was made;
  // a value outside it (a row added later) leaves its row's key inexact, and that row is
  // compared field by field. The plan is remade when the live rows have doubled since it was
  // made and a new row did not fit, so remaking costs O(1) per row.
  struct TPlanColumn {
    size_t Col = 0;
    TCompareKind Kind = TCompareKind::kInt;
    bool Nullable = false;  // digit 0 is null, values start at 1
    enum TMode : uint8_t { kRange, kBits, kText } Mode = kRange;
    int64_t Min = 0, Max = -1;  // kRange: integers, or doubles that are all integral
    uint64_t Mask = 0, Fixed = 0;  // kBits: kept bits of the encoded double, and the rest
    std::vector<std::pair<int, int>> Runs;  // kBits: (shift, length) of Mask's runs, high first
    // kText: texts of class Class, at most Reference.size() bytes, equal to Reference
    // (zero-padded) outside Positions, whose byte at Positions[i] lies in [Lo[i], Hi[i]].
    uint8_t Class = 0;
    std::string Reference;
    std::vector<size_t> Positions;
    std::vector<uint8_t> Lo, Hi;
    std::vector<uint64_t> RefWords, ConstMask;  // Reference and its fixed bytes, 8 at a time
    uint64_t Radix = 1;
  };
  static constexpr uint64_t kInexact = uint64_t{1} << 63;

  TClientDataSet* Self;
  bool Active = false;
  TDataSetState State = TDataSetState::dsInactive;

  std::vector<TColumn> Cols;
  std::vector<TCompareKind> Kinds;
  std::vector<bool> IsText;
  size_t NCols = 0;
  internal::TRowStore Store;
  std::vector<TColumnStats> Stats;
  std::vector<std::unique_ptr<TField>> Fields;

  std::string IndexNames;
  std::vector<int> IndexCols;
  internal::TRowTree Order;
  // The order of IndexCols is still to be built: set by an index change, built by the first
  // operation that needs the order or the cursor (EnsureOrder), so that an index set and
  // changed again before any use is never built. While pending, Order is empty, Cur is
  // End, Eof is set, there is no range and nothing is being edited; Plan is not current.
  bool OrderPending = false;
  std::vector<TPlanColumn> Plan;
  std::vector<uint64_t> Weights;  // Weights[j]: product of the radices of plan fields >= j
  uint32_t PlannedLive = 0;
  TIter Cur;
  bool Eof = true;
  std::optional<TProbe> Range;
  // Probes kept for their storage: the last range's, and FindKey's (a walk sets a range or
  // looks a key up per row of another dataset).
  TProbe SpareRange;
  TProbe KeyProbe;
  // The first row of the range as of Version; Version changes with the order or the range.
  uint64_t Version = 0;
  mutable uint64_t BeginVersion = ~uint64_t{0};
  mutable TIter Begin;

  // Edit buffer (dsInsert: the new row; dsEdit: the cells written since Edit, marked in
  // Written, the others read from row EditRow).
  uint32_t EditRow = 0;
  std::vector<TKeyCell> Buffer;
  std::vector<uint8_t> Written;

  explicit TImpl(TClientDataSet* self) : Self(self) {}

  // Cells ------------------------------------------------------------------------------
  [[gnu::always_inline]] TCellView RowCell(uint32_t row, size_t col) const {
    TCellView v;
    v.Null = Store.IsNull(row, col);
    if (v.Null) return v;
    const uint64_t& cell = Store.Row(row)[col];
    v.Bits = cell;
    if (Kinds[col] == TCompareKind::kText) v.Text = Store.TextOf(cell);
    return v;
  }
  void NoteValue(size_t col, const TCellView& c) {
    TColumnStats& st = Stats[col];
    if (st.Stale) return;
    if (c.Null) {
      st.AnyNull = true;
      return;
    }
    if (IsText[col]) {
      internal::NoteText(st, c.Text, internal::TRowStore::ClassOf(c.Bits));
    } else {
      internal::NoteNumber(st, Kinds[col], c.Bits);
    }
  }
  // Makes the stats of `col` again from the live rows when they are stale.
  void FreshenStats(size_t col);
  // FreshenStats for each of `cols`, sharing the passes with the helper threads.
  void FreshenStatsOf(const std::vector<int>& cols);
  // Notes the values of `col` in the live rows [begin, end) in `st`.
  void NoteRows(size_t col, uint32_t begin, uint32_t end, TColumnStats& st) const;
  void WriteCell(uint32_t row, size_t col, const TKeyCell& c) {
    NoteValue(col, internal::ViewOf(c));
    uint64_t& slot = Store.Row(row)[col];
    const bool wasNull = Store.IsNull(row, col);
    if (IsText[col]) {
      if (!wasNull) {
        if (!c.Null && Store.TextOf(slot) == c.Text) return;
        Store.ReleaseText(slot);
      }
      slot = c.Null ? 0 : Store.StoreTextAt(row, col, c.Text);
    } else {
      slot = c.Null ? 0 : c.Bits;
    }
    Store.SetNull(row, col, c.Null);
  }

  // Order ------------------------------------------------------------------------------
  int CompareRows(uint32_t a, uint64_t ka, uint32_t b, uint64_t kb,
                  const internal::TLocaleData& locale) const {
    size_t start = 0;
    if (!Plan.empty()) {
      if (((ka | kb) & kInexact) == 0) {
        if (ka != kb) return ka < kb ? -1 : 1;
        start = Plan.size();
      }
    }
    for (size_t i = start; i < IndexCols.size(); ++i) {
      size_t c = static_cast<size_t>(IndexCols[i]);
      int r = internal::CompareCells(Kinds[c], locale, RowCell(a, c), RowCell(b, c));
      if (r != 0) return r;
    }
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  int CompareProbe(uint32_t row, uint64_t k, const TProbe& p, const internal::TLocaleData& locale) const {
    size_t start = 0;
    if (p.Exact > 0) {
      if ((k & kInexact) == 0) {
        if (k < p.Lo) return -1;
        if (k >= p.Hi) return 1;
        start = p.Exact;
      }
    }
    for (size_t i = start; i < p.Cells.size(); ++i) {
      size_t c = static_cast<size_t>(IndexCols[i]);
      int r = internal::CompareCells(Kinds[c], locale, RowCell(row, c), internal::ViewOf(p.Cells[i]));
      if (r != 0) return r;
    }
    return 0;
  }
  TIter LowerBound(const TProbe& p) const {
    const internal::TLocaleData& locale = internal::UserLocale();
    return Order.LowerBound([&](uint32_t e, uint64_t k) { return CompareProbe(e, k, p, locale) < 0; });
  }
  TIter InsertRow(uint32_t row, uint64_t key) {
    const internal::TLocaleData& locale = internal::UserLocale();
    return Order.Insert(row, key, [&](uint32_t e, uint64_t k) { return CompareRows(e, k, row, key, locale) < 0; });
  }
  bool InRange(TIter it) const {
    if (it == Order.End()) return false;
    return !Range || CompareProbe(Order.Get(it), Order.GetKey(it), *Range, internal::UserLocale()) == 0;
  }
  TIter RangeBegin() const {
    if (!Range) return Order.Begin();
    // A walk that deletes the rows it has read, range after range in the order's own order,
    // finds each next range at the front: one comparison instead of a descent.
    TIter it = Order.Begin();
    if (it == Order.End() ||
        CompareProbe(Order.Get(it), Order.GetKey(it), *Range, internal::UserLocale()) < 0)
      it = LowerBound(*Range);
    return InRange(it) ? it : Order.End();
  }
  // Builds a pending order and moves to its first row, as setting the index would have.
  void EnsureOrder() {
    if (OrderPending) BuildPendingOrder();
  }
  void EnsureOrder() const {
    if (OrderPending) const_cast<TImpl*>(this)->BuildPendingOrder();
  }
  void BuildPendingOrder();
  // RangeBegin, remembered until the order or the range changes.
  TIter CachedBegin() const {
    if (BeginVersion != Version) {
      Begin = RangeBegin();
      BeginVersion = Version;
    }
    return Begin;
  }
  bool HasCurrent() const { return Cur != Order.End(); }
  // Starts loading the rows at and after `it` in its leaf, which a walk is about to read. Rows
  // past the range's end may be loaded too: a hint needs no key comparison.
  void PrefetchFrom(TIter it, int count) const {
    for (int i = 0; i < count && it != Order.End(); ++i, it = Order.PeekAhead(it, 1))
      Store.Prefetch(Order.Get(it));
  }
  void ResetOrder();
  void DropRange();
  void RebuildOrder();

  // The digit of a cell under plan column pc; false when the value does not fit.
  [[gnu::always_inline]] bool Digit(const TPlanColumn& pc, const TCellView& v, uint64_t& out) const {
    if (v.Null) {
      out = 0;
      return pc.Nullable;
    }
    const uint64_t base = pc.Nullable ? 1 : 0;
    switch (pc.Mode) {
      case TPlanColumn::kRange: {
        int64_t x;
        if (pc.Kind == TCompareKind::kInt) {
          x = static_cast<int64_t>(v.Bits);
        } else {
          const double d = internal::BitsDouble(v.Bits);
          if (!(d >= static_cast<double>(pc.Min) && d <= static_cast<double>(pc.Max))) return false;
          x = static_cast<int64_t>(d);
          if (static_cast<double>(x) != d) return false;
        }
        if (x < pc.Min || x > pc.Max) return false;
        out = base + static_cast<uint64_t>(x - pc.Min);
        return true;
      }
      case TPlanColumn::kBits: {
        const uint64_t enc = internal::NumericKey(pc.Kind, v.Bits);
        if ((enc & ~pc.Mask) != pc.Fixed) return false;
        uint64_t field = 0;
        for (const auto& [shift, len] : pc.Runs)
          field = (field << len) | ((enc >> shift) & ((uint64_t{1} << len) - 1));
        out = base + field;
        return true;
      }
      case TPlanColumn::kText: {
        if ((internal::TRowStore::ClassOf(v.Bits) & pc.Class) == 0) return false;
        const std::string_view t = v.Text;
        if (t.size() > pc.Reference.size()) return false;
        // The text zero-padded, 8 bytes at a time, against the reference's fixed bytes.
        for (size_t w = 0; w < pc.RefWords.size(); ++w) {
          const size_t at = w * 8;
          uint64_t word = 0;
          if (at + 8 <= t.size()) {
            std::memcpy(&word, t.data() + at, 8);
          } else {
            for (size_t i = at; i < t.size(); ++i)
              word |= static_cast<uint64_t>(static_cast<uint8_t>(t[i])) << (8 * (i - at));
          }
          if ((word ^ pc.RefWords[w]) & pc.ConstMask[w]) return false;
        }
        uint64_t field = 0;
        for (size_t i = 0; i < pc.Positions.size(); ++i) {
          const size_t at = pc.Positions[i];
          const uint8_t b = at < t.size() ? static_cast<uint8_t>(t[at]) : 0;
          if (b < pc.Lo[i] || b > pc.Hi[i]) return false;
          field = field * (static_cast<uint64_t>(pc.Hi[i] - pc.Lo[i]) + 1) + (b - pc.Lo[i]);
        }
        out = base + field;
        return true;
      }
    }
    return false;
  }
  // keys[r] = keys[r] * pc.Radix + the digit of row r under pc, for every live row r in
  // [begin, end): what RowKey computes, a column at a time. False when a row's value does not
  // fit.
  bool AddDigits(const TPlanColumn& pc, std::vector<uint64_t>& keys, size_t begin, size_t end) const;
  // The keys of the rows ids[0..n) into out[0..n), a column at a time (REQUIRES a plan that
  // every live row fits, as MakePlan leaves it).
  void KeysOfIds(const uint32_t* ids, size_t n, uint64_t* out) const;
  // Rows from which an index build shares its passes with helper threads, and the rows of
  // one piece of a pass.
  static constexpr uint32_t kParallelRows = 32768;
  static constexpr size_t kRowsPerPiece = 4096;
  // The piece length of a pass over a dataset of `rows` rows: the whole pass when they are few.
  static size_t GrainOf(size_t rows) { return rows >= kParallelRows ? kRowsPerPiece : SIZE_MAX; }
  static constexpr uint32_t kNoRow = UINT32_MAX;
  // For i < count: row rowAt(i) (kNoRow: none) gets keyOf(i, row) = keyOf * pc.Radix + its
  // digit under pc. False when a row's value does not fit.
  template <class RowAt, class KeyOf>
  bool DigitPass(const TPlanColumn& pc, size_t count, RowAt rowAt, KeyOf keyOf) const {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t r = rowAt(i);
      if (r == kNoRow) continue;
      uint64_t d;
      if (!Digit(pc, RowCell(r, pc.Col), d)) return false;
      uint64_t& key = keyOf(i, r);
      key = key * pc.Radix + d;
    }
    return true;
  }
  uint64_t RowKey(uint32_t row) const {
    uint64_t key = 0;
    for (const auto& pc : Plan) {
      uint64_t d;
      if (!Digit(pc, RowCell(row, pc.Col), d)) return kInexact;
      key = key * pc.Radix + d;
    }
    return key;
  }
  void PackProbe(TProbe& p) const;

  // The plan for the live rows; returns their keys by row id (and gives them to the order).
  std::vector<uint64_t> MakePlan();

  // When most stored rows are deleted (checked as rows are added or deleted), the deleted
  // ones are dropped in place and the ids renumbered in arrival order, which keeps the order
  // of the index and every position in it: O(n), at most once per n deletions.
  void ReclaimIfMostlyDeleted();

  // The key of a row just stored or changed; remakes the plan when it no longer serves.
  uint64_t KeyNewRow(uint32_t row);

  // Index build: the live rows sorted by the index fields, ties in arrival order. Each index
  // field, from the last to the first, gives every row a dense rank of its value, and a
  // stable counting pass orders the rows by that rank; so the build is linear for numbers
  // and for texts that collate bytewise, and n log n only for general collation. The tree
  // is built from the returned ids and the keys by row id, with no array of sorted keys.
  std::vector<uint32_t> SortedLiveIds(const std::vector<uint64_t>& keys) const;

  // Dense ranks of column `col` for the rows `ids` (nulls rank 0); returns the rank count.
  uint32_t ColumnRanks(size_t col, const std::vector<uint32_t>& ids, std::vector<uint32_t>& rank,
                       const internal::TLocaleData& locale) const;

  // Texts that all collate bytewise and differ in at most 8 byte positions (blank-padded
  // bill numbers, installment numbers) become numeric keys: the bytes at those positions,
  // big-endian, zero beyond a text's end (these texts hold no zero bytes). False when the
  // column does not qualify.
  bool TextKeys(size_t col, const std::vector<uint32_t>& ids, std::vector<uint32_t>& rank,
                std::vector<TKeyed>& keyed, const internal::TLocaleData& locale) const;

  // Any texts: distinct values sorted by collation.
  uint32_t GeneralTextRanks(size_t col, const std::vector<uint32_t>& ids, std::vector<uint32_t>& rank,
                            const internal::TLocaleData& locale) const;

  // Index names ------------------------------------------------------------------------
  std::vector<int> ResolveIndex(std::string_view names) const;
  int ColumnIndex(std::string_view name, bool raise) const;

  // Keys ---------------------------------------------------------------------------------
  // Makes `p` the probe of `values`, reusing its storage.
  void MakeProbe(const std::vector<Variant>& values, const char* operation, TProbe& p) const;

  // State ------------------------------------------------------------------------------
  void CheckActive() const {
    if (!Active) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  }
  void CheckEditing() const {
    if (State != TDataSetState::dsEdit && State != TDataSetState::dsInsert)
      throw EDatabaseError("Dataset not in edit or insert mode");
  }
  void PostIfEditing();

  // The cell a field reads: the edit buffer while editing, else the current row.
  [[gnu::always_inline]] TCellView ReadCell(size_t col) const {
    if (State == TDataSetState::dsInsert) return internal::ViewOf(Buffer[col]);
    if (State == TDataSetState::dsEdit) return Written[col] ? internal::ViewOf(Buffer[col]) : RowCell(EditRow, col);
    if (!Active) return TCellView{};
    if (!HasCurrent()) {
      if (!OrderPending) return TCellView{};
      EnsureOrder();
      if (!HasCurrent()) return TCellView{};
    }
    return RowCell(Order.Get(Cur), col);
  }
  void WriteField(size_t col, const Variant& v);
  // REQUIRES editing; a non-text column. Stores `bits` as the cell's value.
  void SetBufferBits(size_t col, uint64_t bits) {
    TKeyCell& cell = Buffer[col];
    cell.Null = false;
    cell.Bits = bits;
    cell.Text.clear();
    Written[col] = 1;
  }
  // Makes the buffer NCols null cells, keeping the capacity of its texts.
  void ClearBuffer();
  // Starts editing row `row`: nothing written yet, every cell read from the row.
  void StartEdit(uint32_t row);

  bool IndexChanged(uint32_t row) const;

  // Definitions ------------------------------------------------------------------------
  // True when the open columns are exactly `defs` (names, types, scales).
  bool SameColumns(const TFieldDefs& defs) const;
  void Open(const TFieldDefs& defs);
  void ClearRows();
};

}  // namespace zk
