#include "platform/ClientDataSet.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/internal/Decimal.h"
#include "platform/internal/HugeAlloc.h"
#include "platform/internal/LocaleData.h"
#include "platform/internal/Parallel.h"
#include "platform/internal/RowStore.h"
#include "platform/internal/RowTree.h"
#include "platform/internal/Text.h"

namespace zk {

// Definitions and live rows of a dataset in arrival order, in the dataset's own storage form.
namespace {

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

}  // namespace

class TDataPacket {
 public:
  TFieldDefs Defs;
  internal::TRowStore Store;  // live rows only
  std::vector<TColumnStats> Stats;
};

namespace {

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

// A cell as read: for a text, Bits carries the text's class (TRowStore::ClassOf).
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
      out.Bits = internal::TRowStore::ClassBits(internal::TextClass(out.Text));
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
      // NaN orders after every number and equals itself, so the order stays strict-weak.
      double x = BitsDouble(a.Bits), y = BitsDouble(b.Bits);
      if (x < y) return -1;
      if (x > y) return 1;
      bool nx = std::isnan(x), ny = std::isnan(y);
      return nx == ny ? 0 : (nx ? 1 : -1);
    }
    case TCompareKind::kText:
      return internal::CompareCollated(locale, a.Text, internal::TRowStore::ClassOf(a.Bits), b.Text,
                                       internal::TRowStore::ClassOf(b.Bits));
  }
  return 0;
}

TCellView ViewOf(const TKeyCell& c) { return TCellView{c.Null, c.Bits, c.Text}; }

}  // namespace

// Rows live in a TRowStore; the order is a TRowTree of row ids, compared by the index fields
// and then by arrival (the row id), so equal keys keep their order of arrival.
struct TClientDataSet::TImpl {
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
  static void NoteText(TColumnStats& st, std::string_view t, uint8_t cls) {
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
  static void NoteNumber(TColumnStats& st, TCompareKind kind, uint64_t bits) {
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
  void NoteValue(size_t col, const TCellView& c) {
    TColumnStats& st = Stats[col];
    if (st.Stale) return;
    if (c.Null) {
      st.AnyNull = true;
      return;
    }
    if (IsText[col]) {
      NoteText(st, c.Text, internal::TRowStore::ClassOf(c.Bits));
    } else {
      NoteNumber(st, Kinds[col], c.Bits);
    }
  }
  // Makes the stats of `col` again from the live rows when they are stale.
  void FreshenStats(size_t col) {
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
  void WriteCell(uint32_t row, size_t col, const TKeyCell& c) {
    NoteValue(col, ViewOf(c));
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
      int r = CompareCells(Kinds[c], locale, RowCell(a, c), RowCell(b, c));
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
      int r = CompareCells(Kinds[c], locale, RowCell(row, c), ViewOf(p.Cells[i]));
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
    TIter it = LowerBound(*Range);
    return InRange(it) ? it : Order.End();
  }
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
  void ResetOrder() {
    ++Version;
    Order.Clear();
    Cur = Order.End();
    Eof = true;
    DropRange();
  }
  void DropRange() {
    if (!Range) return;
    std::swap(SpareRange, *Range);
    Range.reset();
  }
  void RebuildOrder() {
    ResetOrder();
    if (IndexCols.empty()) {
      // Arrival order: no plan, no keys to compute, nothing to sort.
      Plan.clear();
      Weights.assign(1, 1);
      PlannedLive = Store.Live();
      if (Store.Live() == 0) return;
      if (Store.Live() == Store.Rows()) {
        Order.BuildSequence(Store.Rows(), kInexact);
        return;
      }
      std::vector<uint32_t> ids;
      ids.reserve(Store.Live());
      for (uint32_t r = 0; r < Store.Rows(); ++r)
        if (!Store.IsDeleted(r)) ids.push_back(r);
      Order.BuildByIds(ids, [](size_t) { return kInexact; });
      return;
    }
    // Every index field's stats, those of fields the plan packs and those it ranks: a field
    // per piece when the rows are many.
    const bool many = Store.Rows() >= kParallelRows;
    internal::ParallelFor(IndexCols.size(), many ? 1 : IndexCols.size(),
                          [&](size_t begin, size_t end) {
                            for (size_t i = begin; i < end; ++i)
                              FreshenStats(static_cast<size_t>(IndexCols[i]));
                          });
    std::vector<uint64_t> keys = MakePlan();
    const std::vector<uint32_t> ids = SortedLiveIds(keys);
    // The keys by row are let go before the tree is made and each key is computed again as
    // its row goes in, so that the ids and the tree are the only large arrays alive then.
    std::vector<uint64_t>().swap(keys);
    if (Plan.empty()) {
      Order.BuildByIds(ids, [](size_t) { return kInexact; });
    } else {
      // In blocks of sorted positions, a column at a time.
      constexpr size_t kBlock = 16384;
      std::vector<uint64_t> block(std::min(kBlock, ids.size()));
      size_t blockStart = 0, blockEnd = 0;
      Order.BuildByIds(ids, [&](size_t i) {
        if (i >= blockEnd) {
          blockStart = i;
          blockEnd = std::min(i + kBlock, ids.size());
          KeysOfIds(ids.data() + blockStart, blockEnd - blockStart, block.data());
        }
        return block[i - blockStart];
      });
    }
  }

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
          const double d = BitsDouble(v.Bits);
          if (!(d >= static_cast<double>(pc.Min) && d <= static_cast<double>(pc.Max))) return false;
          x = static_cast<int64_t>(d);
          if (static_cast<double>(x) != d) return false;
        }
        if (x < pc.Min || x > pc.Max) return false;
        out = base + static_cast<uint64_t>(x - pc.Min);
        return true;
      }
      case TPlanColumn::kBits: {
        const uint64_t enc = NumericKey(pc.Kind, v.Bits);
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
  bool AddDigits(const TPlanColumn& pc, std::vector<uint64_t>& keys, size_t begin, size_t end) const {
    const bool anyDeleted = Store.Live() != Store.Rows();
    return DigitPass(
        pc, end - begin,
        [&](size_t i) {
          const auto r = static_cast<uint32_t>(begin + i);
          return anyDeleted && Store.IsDeleted(r) ? kNoRow : r;
        },
        [&](size_t, uint32_t r) -> uint64_t& { return keys[r]; });
  }
  // The keys of the rows ids[0..n) into out[0..n), a column at a time (REQUIRES a plan that
  // every live row fits, as MakePlan leaves it).
  void KeysOfIds(const uint32_t* ids, size_t n, uint64_t* out) const {
    internal::ParallelFor(n, GrainOf(Store.Rows()), [&](size_t begin, size_t end) {
      std::fill(out + begin, out + end, 0);
      for (const TPlanColumn& pc : Plan)
        DigitPass(pc, end - begin, [&](size_t i) { return ids[begin + i]; },
                  [&](size_t i, uint32_t) -> uint64_t& { return out[begin + i]; });
    });
  }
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
  void PackProbe(TProbe& p) const {
    p.Exact = 0;
    uint64_t key = 0;
    const size_t n = std::min(p.Cells.size(), Plan.size());
    for (size_t i = 0; i < n; ++i) {
      uint64_t d;
      if (!Digit(Plan[i], ViewOf(p.Cells[i]), d)) break;
      key = key * Plan[i].Radix + d;
      p.Exact = i + 1;
    }
    if (p.Exact > 0) {
      p.Lo = key * Weights[p.Exact];
      p.Hi = (key + 1) * Weights[p.Exact];
    }
  }

  // The plan for the live rows; returns their keys by row id (and gives them to the order).
  std::vector<uint64_t> MakePlan() {
    Plan.clear();
    PlannedLive = Store.Live();
    const internal::TLocaleData& locale = internal::UserLocale();
    uint64_t total = 1;
    std::vector<TPlanColumn> plan;
    for (size_t i = 0; i < IndexCols.size(); ++i) {
      FreshenStats(static_cast<size_t>(IndexCols[i]));
      const TColumnStats& st = Stats[static_cast<size_t>(IndexCols[i])];
      TPlanColumn pc;
      pc.Col = static_cast<size_t>(IndexCols[i]);
      pc.Kind = Kinds[pc.Col];
      pc.Nullable = st.AnyNull;
      uint64_t values = 0;
      if (!st.AnyValue) {
        pc.Mode = pc.Kind == TCompareKind::kText ? TPlanColumn::kText : TPlanColumn::kRange;
        pc.Class = 3;
      } else if (pc.Kind == TCompareKind::kText) {
        if (!st.TextOk || !locale.AsciiFastPath) break;
        pc.Mode = TPlanColumn::kText;
        pc.Class = st.Class;
        pc.Reference = st.Reference;
        values = 1;
        // A recorded text equals Reference wherever Lo == Hi == its byte.
        bool fits = true;
        for (size_t p = 0; p < st.Reference.size() && fits; ++p) {
          const uint8_t ref = static_cast<uint8_t>(st.Reference[p]);
          const uint8_t lo = std::min(st.Lo[p], ref), hi = std::max(st.Hi[p], ref);
          if (lo == hi) continue;
          pc.Positions.push_back(p);
          pc.Lo.push_back(lo);
          pc.Hi.push_back(hi);
          fits = !__builtin_mul_overflow(values, static_cast<uint64_t>(hi - lo) + 1, &values);
        }
        if (!fits) break;
        const size_t words = (pc.Reference.size() + 7) / 8;
        std::vector<uint8_t> ref(words * 8, 0), mask(words * 8, 0);
        std::copy(pc.Reference.begin(), pc.Reference.end(), ref.begin());
        std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(pc.Reference.size()), 0xFF);
        for (size_t p : pc.Positions) mask[p] = 0;
        pc.RefWords.resize(words);
        pc.ConstMask.resize(words);
        std::memcpy(pc.RefWords.data(), ref.data(), words * 8);
        std::memcpy(pc.ConstMask.data(), mask.data(), words * 8);
      } else if (pc.Kind == TCompareKind::kInt || st.Integral) {
        pc.Mode = TPlanColumn::kRange;
        pc.Min = st.Min;
        pc.Max = st.Max;
        const uint64_t span = static_cast<uint64_t>(st.Max) - static_cast<uint64_t>(st.Min);
        if (span >= (uint64_t{1} << 62)) break;
        values = span + 1;
      } else {
        pc.Mode = TPlanColumn::kBits;
        pc.Mask = st.Or ^ st.And;
        pc.Fixed = st.And & ~pc.Mask;
        const int width = std::popcount(pc.Mask);
        if (width > 62) break;
        values = uint64_t{1} << width;
        for (int bit = 63; bit >= 0;) {
          if (((pc.Mask >> bit) & 1) == 0) {
            --bit;
            continue;
          }
          int low = bit;
          while (low > 0 && ((pc.Mask >> (low - 1)) & 1)) --low;
          pc.Runs.emplace_back(low, bit - low + 1);
          bit = low - 1;
        }
      }
      pc.Radix = values + (pc.Nullable ? 1 : 0);
      uint64_t next;
      if (__builtin_mul_overflow(total, pc.Radix, &next) || next > (uint64_t{1} << 63)) break;
      total = next;
      plan.push_back(std::move(pc));
    }
    Plan = std::move(plan);
    Weights.assign(Plan.size() + 1, 1);
    for (size_t j = Plan.size(); j-- > 0;) Weights[j] = Weights[j + 1] * Plan[j].Radix;
    if (Range) PackProbe(*Range);
    std::vector<uint64_t> keys(Store.Rows(), kInexact);
    if (!Plan.empty()) {
      std::fill(keys.begin(), keys.end(), 0);
      // By pieces of rows (one when the rows are few), every plan column over a piece.
      std::atomic<bool> exact{true};
      internal::ParallelFor(Store.Rows(), GrainOf(Store.Rows()), [&](size_t begin, size_t end) {
        for (const TPlanColumn& pc : Plan)
          if (!AddDigits(pc, keys, begin, end)) return exact.store(false);
      });
      const bool allExact = exact.load();
      for (uint32_t r = 0; r < Store.Rows(); ++r)
        if (Store.IsDeleted(r)) keys[r] = kInexact;
      // The statistics cover every value written, so every live row fits; should one not,
      // the plan is dropped rather than trusted by the index build.
      if (!allExact) {
        Plan.clear();
        Weights.assign(1, 1);
        if (Range) PackProbe(*Range);
        std::fill(keys.begin(), keys.end(), kInexact);
      }
    }
    Order.SetKeys(keys);
    return keys;
  }

  // When most stored rows are deleted and rows are being added, the deleted ones are dropped
  // and the ids renumbered in arrival order, which keeps the order of the index: O(n), at
  // most once per n deletions.
  void ReclaimIfMostlyDeleted() {
    const uint32_t dead = Store.Rows() - Store.Live();
    if (dead < 4096 || dead < Store.Live()) return;
    Order.Renumber(Store.ReclaimDeleted(IsText));
  }

  // The key of a row just stored or changed; remakes the plan when it no longer serves.
  uint64_t KeyNewRow(uint32_t row) {
    if (IndexCols.empty()) return kInexact;
    uint64_t key = Plan.empty() ? kInexact : RowKey(row);
    if ((key & kInexact) && Store.Live() >= 2 * std::max<uint32_t>(PlannedLive, 32)) {
      MakePlan();
      key = Plan.empty() ? kInexact : RowKey(row);
    }
    return key;
  }

  // Index build: the live rows sorted by the index fields, ties in arrival order. Each index
  // field, from the last to the first, gives every row a dense rank of its value, and a
  // stable counting pass orders the rows by that rank; so the build is linear for numbers
  // and for texts that collate bytewise, and n log n only for general collation. The tree
  // is built from the returned ids and the keys by row id, with no array of sorted keys.
  std::vector<uint32_t> SortedLiveIds(const std::vector<uint64_t>& keys) const {
    std::vector<uint32_t> ids;
    ids.reserve(Store.Live());
    for (uint32_t r = 0; r < Store.Rows(); ++r)
      if (!Store.IsDeleted(r)) ids.push_back(r);
    if (IndexCols.empty() || ids.size() < 2) return ids;
    const internal::TLocaleData& locale = internal::UserLocale();
    if (ids.size() < 4096) {
      std::sort(ids.begin(), ids.end(),
                [&](uint32_t a, uint32_t b) { return CompareRows(a, keys[a], b, keys[b], locale) < 0; });
      return ids;
    }
    if (Plan.size() == IndexCols.size()) {
      // Every field packed: the key alone orders, ties by row id (the ids are increasing).
      return StableSortByKey(ids, keys);
    }
    // The order starts as the live ids, which the ranking only needs as a set.
    std::vector<uint32_t> order = std::move(ids);
    {
      // The fields after the packed ones first, from the last (least significant).
      std::vector<uint32_t> rank(Store.Rows());
      std::vector<uint32_t> scratch(order.size());
      for (size_t i = IndexCols.size(); i-- > Plan.size();) {
        uint32_t distinct = ColumnRanks(static_cast<size_t>(IndexCols[i]), order, rank, locale);
        if (distinct > 1) SortByRank(order, scratch, rank, distinct);
      }
    }
    if (!Plan.empty()) {
      // The packed leading fields last: a stable sort of the order so far by the keys, done
      // on the ids themselves (no array of pairs), so that beside the keys by row id only
      // three arrays of ids are alive.
      return StableSortByKey(order, keys);
    }
    return order;
  }

  struct TKeyed {
    uint64_t Key;
    uint32_t Id;
  };
  // An uninitialised scratch array of a sort. A large one is mapped on its own and unmapped
  // when the sort ends, so that the memory of one rebuild goes back to the system instead of
  // staying in the heap after it.
  template <class T>
  class TScratch {
   public:
    explicit TScratch(size_t n) : FN(n), FP(internal::THugeAlloc<T>().allocate(n == 0 ? 1 : n)) {}
    ~TScratch() { internal::THugeAlloc<T>().deallocate(FP, FN == 0 ? 1 : FN); }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
    T& operator[](size_t i) { return FP[i]; }
    T* get() { return FP; }

   private:
    size_t FN;
    T* FP;
  };

  static uint64_t NumericKey(TCompareKind kind, uint64_t bits) {
    if (kind == TCompareKind::kInt) return bits ^ (uint64_t{1} << 63);
    double d = BitsDouble(bits);
    if (std::isnan(d)) return ~uint64_t{0};
    if (d == 0.0) bits = 0;  // -0 equals 0
    return (bits >> 63) ? ~bits : (bits | (uint64_t{1} << 63));
  }

  // Sorts v by keyOf(element) (keys in [lo, hi]) in place, finishing each run of elements
  // left in one bucket with sortRun(first, last). The range is split into buckets of about 16
  // by its leading bits in two stable scatter passes (each into at most 2048 buckets, so that
  // the writes stay in cache): linear for keys spread over their range. Below 4096 elements,
  // or with a single key, sortRun sorts the whole.
  template <class T, class KeyOf, class SortRun>
  static void RadixSort(std::vector<T>& v, uint64_t lo, uint64_t hi, KeyOf keyOf, SortRun sortRun) {
    const size_t n = v.size();
    const int width = std::bit_width(hi - lo);
    if (n < 4096 || width == 0) {
      sortRun(v.data(), v.data() + n);
      return;
    }
    const int bucketBits = std::min(width, static_cast<int>(std::bit_width(n / 16)));
    const int bits1 = (bucketBits + 1) / 2;
    const int shift1 = width - bits1;
    const int shift2 = width - bucketBits;
    const uint64_t mask1 = (uint64_t{1} << bits1) - 1;
    const uint64_t mask2 = (uint64_t{1} << (bucketBits - bits1)) - 1;
    const auto outerOf = [&](const T& e) { return ((keyOf(e) - lo) >> shift1) & mask1; };
    const auto innerOf = [&](const T& e) { return ((keyOf(e) - lo) >> shift2) & mask2; };
    std::vector<uint32_t> outer(mask1 + 2, 0);
    for (const T& e : v) ++outer[outerOf(e) + 1];
    for (size_t i = 1; i < outer.size(); ++i) outer[i] += outer[i - 1];
    // Every element is read into the scratch before the first write back into v.
    TScratch<T> tmp(n);
    {
      std::vector<uint32_t> fill(outer.begin(), outer.end() - 1);
      for (const T& e : v) tmp[fill[outerOf(e)]++] = e;
    }
    std::vector<uint32_t> inner(mask2 + 2);
    std::vector<uint32_t> fill(mask2 + 1);
    for (size_t b = 0; b + 1 < outer.size(); ++b) {
      const size_t first = outer[b], count = outer[b + 1] - outer[b];
      const T* src = tmp.get() + first;
      T* dst = v.data() + first;
      if (count <= 32) {
        std::copy(src, src + count, dst);
        sortRun(dst, dst + count);
        continue;
      }
      std::fill(inner.begin(), inner.end(), 0);
      for (size_t i = 0; i < count; ++i) ++inner[innerOf(src[i]) + 1];
      for (size_t i = 1; i < inner.size(); ++i) inner[i] += inner[i - 1];
      std::copy(inner.begin(), inner.end() - 1, fill.begin());
      for (size_t i = 0; i < count; ++i) dst[fill[innerOf(src[i])]++] = src[i];
      for (size_t k = 0; k + 1 < inner.size(); ++k)
        if (inner[k + 1] - inner[k] > 1) sortRun(dst + inner[k], dst + inner[k + 1]);
    }
  }

  // Pairs (Key, Id) sorted by (Key, Id).
  static void SortKeyed(std::vector<TKeyed>& v) {
    if (v.empty()) return;
    uint64_t lo = ~uint64_t{0}, hi = 0;
    for (const auto& e : v) {
      lo = std::min(lo, e.Key);
      hi = std::max(hi, e.Key);
    }
    const auto less = [](const TKeyed& a, const TKeyed& b) {
      return a.Key < b.Key || (a.Key == b.Key && a.Id < b.Id);
    };
    RadixSort(v, lo, hi, [](const TKeyed& e) { return e.Key; },
              [&](TKeyed* first, TKeyed* last) { std::sort(first, last, less); });
  }

  // `order` sorted by keys[id], stable: ids with equal keys keep their order in `order`.
  static std::vector<uint32_t> StableSortByKey(const std::vector<uint32_t>& order,
                                               const std::vector<uint64_t>& keys) {
    std::vector<uint32_t> out(order);
    if (out.empty()) return out;
    uint64_t lo = ~uint64_t{0}, hi = 0;
    for (uint32_t id : order) {
      lo = std::min(lo, keys[id]);
      hi = std::max(hi, keys[id]);
    }
    const auto byKey = [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; };
    RadixSort(out, lo, hi, [&keys](uint32_t id) { return keys[id]; },
              [&](uint32_t* first, uint32_t* last) { std::stable_sort(first, last, byKey); });
    return out;
  }


  // Dense ranks of column `col` for the rows `ids` (nulls rank 0); returns the rank count.
  uint32_t ColumnRanks(size_t col, const std::vector<uint32_t>& ids, std::vector<uint32_t>& rank,
                       const internal::TLocaleData& locale) const {
    if (Kinds[col] != TCompareKind::kText) {
      // Integers (or integral doubles: dates) within a small range rank by their distance
      // from the least, with no sort and no array of pairs; ranks need not be dense.
      const TColumnStats& st = Stats[col];
      const bool integers = Kinds[col] == TCompareKind::kInt || st.Integral;
      if (!st.Stale && st.AnyValue && integers &&
          static_cast<uint64_t>(st.Max) - static_cast<uint64_t>(st.Min) < (uint64_t{1} << 22)) {
        for (uint32_t id : ids) {
          if (Store.IsNull(id, col)) {
            rank[id] = 0;
            continue;
          }
          const uint64_t bits = Store.Row(id)[col];
          const int64_t x = Kinds[col] == TCompareKind::kInt ? static_cast<int64_t>(bits)
                                                             : static_cast<int64_t>(BitsDouble(bits));
          rank[id] = static_cast<uint32_t>(x - st.Min) + 1;
        }
        return static_cast<uint32_t>(static_cast<uint64_t>(st.Max) - static_cast<uint64_t>(st.Min)) + 2;
      }
    }
    std::vector<TKeyed> keyed;
    keyed.reserve(ids.size());
    if (Kinds[col] != TCompareKind::kText) {
      for (uint32_t id : ids) {
        if (Store.IsNull(id, col)) {
          rank[id] = 0;
        } else {
          keyed.push_back(TKeyed{NumericKey(Kinds[col], Store.Row(id)[col]), id});
        }
      }
    } else if (!TextKeys(col, ids, rank, keyed, locale)) {
      return GeneralTextRanks(col, ids, rank, locale);
    }
    SortKeyed(keyed);
    uint32_t r = 0;
    for (size_t i = 0; i < keyed.size(); ++i) {
      if (i == 0 || keyed[i].Key != keyed[i - 1].Key) ++r;
      rank[keyed[i].Id] = r;
    }
    return r + 1;
  }

  // Texts that all collate bytewise and differ in at most 8 byte positions (blank-padded
  // bill numbers, installment numbers) become numeric keys: the bytes at those positions,
  // big-endian, zero beyond a text's end (these texts hold no zero bytes). False when the
  // column does not qualify.
  bool TextKeys(size_t col, const std::vector<uint32_t>& ids, std::vector<uint32_t>& rank,
                std::vector<TKeyed>& keyed, const internal::TLocaleData& locale) const {
    if (!locale.AsciiFastPath) return false;
    uint8_t common = 3;
    size_t maxLen = 0;
    std::string_view first;
    bool haveFirst = false;
    for (uint32_t id : ids) {
      if (Store.IsNull(id, col)) continue;
      const uint64_t& cell = Store.Row(id)[col];
      common &= internal::TRowStore::ClassOf(cell);
      if (common == 0) return false;
      std::string_view t = Store.TextOf(cell);
      maxLen = std::max(maxLen, t.size());
      if (!haveFirst) {
        first = t;
        haveFirst = true;
      }
    }
    if (maxLen > 256) return false;
    std::vector<bool> varies(maxLen, false);
    auto at = [](std::string_view t, size_t p) -> unsigned char {
      return p < t.size() ? static_cast<unsigned char>(t[p]) : 0;
    };
    for (uint32_t id : ids) {
      if (Store.IsNull(id, col)) continue;
      std::string_view t = Store.TextOf(Store.Row(id)[col]);
      for (size_t p = 0; p < maxLen; ++p)
        if (at(t, p) != at(first, p)) varies[p] = true;
    }
    std::vector<size_t> positions;
    for (size_t p = 0; p < maxLen; ++p)
      if (varies[p]) positions.push_back(p);
    if (positions.size() > 8) return false;
    for (uint32_t id : ids) {
      if (Store.IsNull(id, col)) {
        rank[id] = 0;
        continue;
      }
      std::string_view t = Store.TextOf(Store.Row(id)[col]);
      uint64_t key = 0;
      for (size_t p : positions) key = (key << 8) | at(t, p);
      keyed.push_back(TKeyed{key, id});
    }
    return true;
  }

  // Any texts: distinct values sorted by collation.
  uint32_t GeneralTextRanks(size_t col, const std::vector<uint32_t>& ids, std::vector<uint32_t>& rank,
                            const internal::TLocaleData& locale) const {
    struct TEntry {
      std::string_view Text;
      uint8_t Class;
      uint32_t Id;
    };
    std::vector<TEntry> entries;
    entries.reserve(ids.size());
    for (uint32_t id : ids) {
      if (Store.IsNull(id, col)) {
        rank[id] = 0;
        continue;
      }
      const uint64_t& cell = Store.Row(id)[col];
      entries.push_back(TEntry{Store.TextOf(cell), internal::TRowStore::ClassOf(cell), id});
    }
    std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
      return internal::CompareCollated(locale, a.Text, a.Class, b.Text, b.Class) < 0;
    });
    uint32_t r = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i == 0 || entries[i].Text != entries[i - 1].Text) ++r;
      rank[entries[i].Id] = r;
    }
    return r + 1;
  }

  // Stable counting sort of `order` by rank[id] (ranks < distinct).
  static void SortByRank(std::vector<uint32_t>& order, std::vector<uint32_t>& scratch,
                         const std::vector<uint32_t>& rank, uint32_t distinct) {
    constexpr int kDigit = 11;
    constexpr uint32_t kDigitMask = (1u << kDigit) - 1;
    std::vector<uint32_t> count(kDigitMask + 2);
    for (int shift = 0; shift < 32 && ((distinct - 1) >> shift) != 0; shift += kDigit) {
      std::fill(count.begin(), count.end(), 0);
      for (uint32_t id : order) ++count[((rank[id] >> shift) & kDigitMask) + 1];
      for (size_t i = 1; i < count.size(); ++i) count[i] += count[i - 1];
      for (uint32_t id : order) scratch[count[(rank[id] >> shift) & kDigitMask]++] = id;
      order.swap(scratch);
    }
  }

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
  // Makes `p` the probe of `values`, reusing its storage.
  void MakeProbe(const std::vector<Variant>& values, const char* operation, TProbe& p) const {
    if (values.size() > IndexCols.size()) {
      throw EDatabaseError(std::string(operation) + ": " + std::to_string(values.size()) +
                           " key values for an index of " + std::to_string(IndexCols.size()) +
                           " fields ('" + IndexNames + "')");
    }
    p.Cells.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i)
      ToCell(Cols[static_cast<size_t>(IndexCols[i])], values[i], p.Cells[i]);
    PackProbe(p);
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
  [[gnu::always_inline]] TCellView ReadCell(size_t col) const {
    if (State == TDataSetState::dsInsert) return ViewOf(Buffer[col]);
    if (State == TDataSetState::dsEdit) return Written[col] ? ViewOf(Buffer[col]) : RowCell(EditRow, col);
    if (!Active || !HasCurrent()) return TCellView{};
    return RowCell(Order.Get(Cur), col);
  }
  void WriteField(size_t col, const Variant& v) {
    CheckEditing();
    ToCell(Cols[col], v, Buffer[col]);
    Written[col] = 1;
  }
  // REQUIRES editing; a non-text column. Stores `bits` as the cell's value.
  void SetBufferBits(size_t col, uint64_t bits) {
    TKeyCell& cell = Buffer[col];
    cell.Null = false;
    cell.Bits = bits;
    cell.Text.clear();
    Written[col] = 1;
  }
  // Makes the buffer NCols null cells, keeping the capacity of its texts.
  void ClearBuffer() {
    if (Buffer.size() != NCols) Buffer.resize(NCols);
    for (TKeyCell& cell : Buffer) {
      cell.Null = true;
      cell.Bits = 0;
      cell.Text.clear();
    }
    Written.assign(NCols, 0);
  }
  // Starts editing row `row`: nothing written yet, every cell read from the row.
  void StartEdit(uint32_t row) {
    if (Buffer.size() != NCols) Buffer.resize(NCols);
    Written.assign(NCols, 0);
    EditRow = row;
  }

  bool IndexChanged(uint32_t row) const {
    for (int col : IndexCols) {
      size_t c = static_cast<size_t>(col);
      if (!Written[c]) continue;
      TCellView old = RowCell(row, c);
      const TKeyCell& now = Buffer[c];
      if (old.Null != now.Null) return true;
      if (old.Null) continue;
      if (IsText[c] ? old.Text != now.Text : old.Bits != now.Bits) return true;
    }
    return false;
  }

  // Definitions ------------------------------------------------------------------------
  // True when the open columns are exactly `defs` (names, types, scales).
  bool SameColumns(const TFieldDefs& defs) const {
    if (defs.Count() != static_cast<int>(NCols)) return false;
    for (size_t i = 0; i < NCols; ++i) {
      const TFieldDef& d = defs[static_cast<int>(i)];
      const TColumn& c = Cols[i];
      if (d.DataType != c.Type || d.Name != c.Name) return false;
      if (d.DataType == TFieldType::ftFixed && d.Scale != c.Scale) return false;
    }
    return true;
  }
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
    Kinds.clear();
    IsText.clear();
    for (const auto& c : Cols) {
      Kinds.push_back(KindOf(c.Type));
      IsText.push_back(c.Type == TFieldType::ftString);
    }
    Fields.clear();
    for (size_t i = 0; i < NCols; ++i)
      Fields.push_back(std::make_unique<TField>(*Self, static_cast<int>(i)));
    ClearRows();
    Active = true;
    State = TDataSetState::dsBrowse;
  }
  void ClearRows() {
    ResetOrder();
    Plan.clear();
    Weights.assign(1, 1);
    PlannedLive = 0;
    Store.Reset(NCols);
    if (Stats.size() == NCols) {
      for (TColumnStats& st : Stats) st = TColumnStats{};
    } else {
      Stats.assign(NCols, TColumnStats{});
    }
    Buffer.clear();
    Written.clear();
  }
};

// ---- TClientDataSet ----------------------------------------------------------------------

TClientDataSet::TClientDataSet() : FImpl(std::make_unique<TImpl>(this)) {}
TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::CreateDataSet() {
  TImpl& m = *FImpl;
  if (m.Active && m.SameColumns(FFieldDefs)) {
    // Re-opening with the columns it has (a statement executed again): only the rows go.
    m.ClearRows();
    m.State = TDataSetState::dsBrowse;
  } else {
    m.Active = false;
    m.State = TDataSetState::dsInactive;
    m.Open(FFieldDefs);
  }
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
  m.Cur = m.CachedBegin();
  m.Eof = !m.HasCurrent();
  m.PrefetchFrom(m.Cur, 8);
}

void TClientDataSet::Next() {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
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
    m.Eof = true;
  }
}

bool TClientDataSet::Eof() const { return !FImpl->Active || FImpl->Eof; }

bool TClientDataSet::IsEmpty() const {
  const TImpl& m = *FImpl;
  if (!m.Active) return true;
  if (!m.Range) return m.Store.Live() == 0;
  // The current row, when inside the range, answers without a search.
  if (m.HasCurrent() && m.InRange(m.Cur)) return false;
  return m.CachedBegin() == m.Order.End();
}

int TClientDataSet::RecordCount() const {
  const TImpl& m = *FImpl;
  if (!m.Active) return 0;
  if (!m.Range) return static_cast<int>(m.Store.Live());
  int n = 0;
  for (auto it = m.RangeBegin(); m.InRange(it); it = m.Order.Next(it)) ++n;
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
  m.StartEdit(m.Order.Get(m.Cur));
  m.State = TDataSetState::dsEdit;
}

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
    m.ReclaimIfMostlyDeleted();
    uint32_t row = m.Store.AppendRow();
    for (size_t c = 0; c < m.NCols; ++c) m.WriteCell(row, c, m.Buffer[c]);
    m.Cur = m.InsertRow(row, m.KeyNewRow(row));
    ++m.Version;
  } else if (m.State == TDataSetState::dsEdit) {
    uint32_t row = m.EditRow;
    bool moves = m.IndexChanged(row);
    // The row leaves the order before its key changes, so that the order stays sound.
    if (moves) m.Order.Erase(m.Cur);
    for (size_t c = 0; c < m.NCols; ++c)
      if (m.Written[c]) m.WriteCell(row, c, m.Buffer[c]);
    if (moves) {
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

void TClientDataSet::Cancel() {
  TImpl& m = *FImpl;
  if (m.State != TDataSetState::dsEdit && m.State != TDataSetState::dsInsert) return;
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
  const uint32_t row = m.Order.Get(m.Cur);
  auto next = m.Order.Erase(m.Cur);
  ++m.Version;
  // The row's storage stays until rows are appended again (ReclaimIfMostlyDeleted) or the
  // content is replaced.
  m.Store.MarkDeleted(row);
  if (m.InRange(next)) {
    m.Cur = next;
    m.Eof = false;
  } else {
    auto prev = m.Order.Prev(next);  // the new last row of the range, or none
    m.Cur = m.InRange(prev) ? prev : m.Order.End();
    m.Eof = true;
  }
}

TDataPacketPtr TClientDataSet::GetData() const {
  const TImpl& m = *FImpl;
  m.CheckActive();
  auto packet = std::make_shared<TDataPacket>();
  if (FFieldDefs.Count() == static_cast<int>(m.NCols)) {
    packet->Defs.Assign(FFieldDefs);  // keeps the declared sizes
  } else {
    for (const auto& c : m.Cols) packet->Defs.Add(c.Name, c.Type, 0, c.Scale);
  }
  packet->Store.CopyLiveFrom(m.Store, m.IsText);
  packet->Stats = m.Stats;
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
  m.Store = data->Store;
  m.Stats = data->Stats;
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

void TClientDataSet::TakeRows(TClientDataSet& source) {
  TImpl& m = *FImpl;
  TImpl& s = *source.FImpl;
  m.CheckActive();
  s.CheckActive();
  if (m.State != TDataSetState::dsBrowse || s.State != TDataSetState::dsBrowse)
    throw EDatabaseError("Cannot move rows while a row is being edited");
  if (!(FFieldDefs == source.FFieldDefs) || m.NCols != s.NCols)
    throw EDatabaseError("Cannot move rows between datasets of other fields");
  if (&source == this) return;
  m.ClearRows();
  m.Store = std::move(s.Store);
  m.Stats = std::move(s.Stats);
  s.ClearRows();
  m.RebuildOrder();
  First();
}

TClientDataSet::TRowRef TClientDataSet::CurrentRow() const {
  const TImpl& m = *FImpl;
  m.CheckActive();
  if (!m.HasCurrent()) throw EDatabaseError("No current row");
  return TRowRef{m.Order.Get(m.Cur)};
}

bool TClientDataSet::SameValue(const TField& field, TRowRef row) const {
  const TImpl& m = *FImpl;
  if (&field.DataSet() != this) throw EDatabaseError("SameValue: a field of another dataset");
  const size_t c = static_cast<size_t>(field.Index());
  const TCellView here = m.ReadCell(c);
  const TCellView there = m.RowCell(row.Id, c);
  if (here.Null || there.Null) return here.Null == there.Null;
  switch (m.Cols[c].Type) {
    case TFieldType::ftString:
      return here.Text == there.Text;
    case TFieldType::ftFloat: {
      const double x = BitsDouble(here.Bits), y = BitsDouble(there.Bits);
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      return BitsDouble(here.Bits) == BitsDouble(there.Bits);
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
    m.IndexNames = std::string(names);
    return;
  }
  m.PostIfEditing();
  std::vector<int> cols = m.ResolveIndex(names);
  m.IndexNames = std::string(names);
  if (cols == m.IndexCols) {
    m.DropRange();
    ++m.Version;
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
  for (size_t i = 0; &start != &end && i < start.size(); ++i) {
    if (!(start[i] == end[i]))
      throw EDatabaseError("SetRange: only equal start and end values are supported");
  }
  // Made in the spare probe, so that a value that does not convert leaves the range as it was.
  m.MakeProbe(start, "SetRange", m.SpareRange);
  if (!m.Range) m.Range.emplace();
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

bool TClientDataSet::FindKey(const std::vector<Variant>& keyValues) {
  TImpl& m = *FImpl;
  m.CheckActive();
  m.PostIfEditing();
  TImpl::TProbe& probe = m.KeyProbe;
  m.MakeProbe(keyValues, "FindKey", probe);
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
  auto it = m.LowerBound(*search);
  if (it == m.Order.End() || m.CompareProbe(m.Order.Get(it), m.Order.GetKey(it), *search, locale) != 0)
    return false;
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

// The typed setters write a value of the field's own type straight into the edit buffer, as
// ToCell would store it, without a variant on the way (they run once per cell of every row a
// driver loads); any other pairing of value and field type converts through SetAsVariant.
void TField::SetAsBoolean(bool value) { SetAsVariant(Variant(value)); }

void TField::SetAsInteger(int64_t value) {
  TClientDataSet::TImpl& m = *FOwner->FImpl;
  const size_t col = static_cast<size_t>(FIndex);
  if (m.Cols[col].Type != TFieldType::ftInteger) return SetAsVariant(Variant(static_cast<long long>(value)));
  m.CheckEditing();
  m.SetBufferBits(col, static_cast<uint64_t>(value));
}

void TField::SetAsFloat(double value) {
  TClientDataSet::TImpl& m = *FOwner->FImpl;
  const size_t col = static_cast<size_t>(FIndex);
  const TColumn& c = m.Cols[col];
  if (c.Type == TFieldType::ftFloat) {
    m.CheckEditing();
    m.SetBufferBits(col, DoubleBits(value));
  } else if (c.Type == TFieldType::ftFixed) {
    m.CheckEditing();
    m.SetBufferBits(col, static_cast<uint64_t>(FixedFromDouble(value, c.Scale)));
  } else {
    SetAsVariant(Variant(value));
  }
}

void TField::SetAsCurrency(Currency value) {
  TClientDataSet::TImpl& m = *FOwner->FImpl;
  const size_t col = static_cast<size_t>(FIndex);
  const TColumn& c = m.Cols[col];
  if (c.Type != TFieldType::ftFixed) return SetAsVariant(Variant(value));
  m.CheckEditing();
  m.SetBufferBits(col, static_cast<uint64_t>(value.RoundTo(c.Scale).Units));
}

void TField::SetAsDateTime(TDateTime value) {
  TClientDataSet::TImpl& m = *FOwner->FImpl;
  const size_t col = static_cast<size_t>(FIndex);
  const TFieldType type = m.Cols[col].Type;
  if (type != TFieldType::ftDate && type != TFieldType::ftDateTime) {
    return SetAsVariant(Variant(value));
  }
  m.CheckEditing();
  if (type == TFieldType::ftDate) value = DateOf(value);
  m.SetBufferBits(col, DoubleBits(value.Value));
}

void TField::SetAsString(std::string_view value) {
  TClientDataSet::TImpl& m = *FOwner->FImpl;
  const size_t col = static_cast<size_t>(FIndex);
  if (m.Cols[col].Type == TFieldType::ftString) {
    m.CheckEditing();
    TKeyCell& cell = m.Buffer[col];
    cell.Null = false;
    cell.Text.assign(value);  // keeps the buffer's capacity from row to row
    cell.Bits = internal::TRowStore::ClassBits(internal::TextClass(cell.Text));
    m.Written[col] = 1;
    return;
  }
  // An empty text clears a cell of any type but text.
  if (value.empty()) {
    Clear();
    return;
  }
  SetAsVariant(Variant(value));
}

void TField::SetAsVariant(const Variant& value) {
  FOwner->FImpl->WriteField(static_cast<size_t>(FIndex), value);
}

void TField::Clear() { SetAsVariant(Variant::Null()); }

// ---- TRowAppender -------------------------------------------------------------------------

TRowAppender::TRowAppender(TClientDataSet& target) : FImpl(*target.FImpl), FTarget(target) {
  TClientDataSet::TImpl& m = FImpl;
  m.CheckActive();
  if (m.State != TDataSetState::dsBrowse)
    throw EDatabaseError("Cannot append rows in bulk while a row is being edited");
  m.ReclaimIfMostlyDeleted();
  FFirstRow = m.Store.Rows();
  FRow = FFirstRow;
}

TRowAppender::~TRowAppender() {
  if (FFinished) return;
  // The appended rows never entered the order, so marking them deleted restores the dataset.
  TClientDataSet::TImpl& m = FImpl;
  for (uint32_t r = FFirstRow; r < m.Store.Rows(); ++r)
    if (!m.Store.IsDeleted(r)) m.Store.MarkDeleted(r);
}

void TRowAppender::NewRow() {
  TClientDataSet::TImpl& m = FImpl;
  if (m.Store.Rows() == FFirstRow) {
    // Cells are written without noting their values; an index makes the stats again.
    for (TColumnStats& st : m.Stats) st.Stale = true;
  }
  FRow = m.Store.AppendRow();
  FCells = m.Store.Row(FRow);
  FNulls = m.Store.Nulls(FRow);
}

void TRowAppender::PutBits(int col, uint64_t bits) {
  const size_t c = static_cast<size_t>(col);
  FCells[c] = bits;
  FNulls[c / 64] &= ~(uint64_t{1} << (c % 64));
}

void TRowAppender::SetVariant(int col, const Variant& value) {
  TClientDataSet::TImpl& m = FImpl;
  const size_t c = static_cast<size_t>(col);
  TKeyCell cell;
  ToCell(m.Cols[c], value, cell);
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

void TRowAppender::CopyRow(const TClientDataSet& source, TClientDataSet::TRowRef row) {
  TClientDataSet::TImpl& m = FImpl;
  const TClientDataSet::TImpl& s = *source.FImpl;
  bool same = s.NCols == m.NCols;
  for (size_t c = 0; same && c < m.NCols; ++c)
    same = s.Cols[c].Type == m.Cols[c].Type && s.Cols[c].Scale == m.Cols[c].Scale;
  if (!same) throw EDatabaseError("Cannot copy a row between datasets of other fields");
  const uint64_t* from = s.Store.Row(row.Id);
  for (size_t c = 0; c < m.NCols; ++c) {
    if (s.Store.IsNull(row.Id, c)) continue;
    if (m.IsText[c]) {
      PutBits(static_cast<int>(c), m.Store.StoreTextAt(FRow, c, s.Store.TextOf(from[c])));
    } else {
      PutBits(static_cast<int>(c), from[c]);
    }
  }
}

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
  const TColumn& c = FImpl.Cols[static_cast<size_t>(col)];
  if (c.Type == TFieldType::ftFloat) return PutBits(col, DoubleBits(value));
  if (c.Type == TFieldType::ftFixed)
    return PutBits(col, static_cast<uint64_t>(FixedFromDouble(value, c.Scale)));
  SetVariant(col, Variant(value));
}

void TRowAppender::SetCurrency(int col, Currency value) {
  const TColumn& c = FImpl.Cols[static_cast<size_t>(col)];
  if (c.Type != TFieldType::ftFixed) return SetVariant(col, Variant(value));
  PutBits(col, static_cast<uint64_t>(value.RoundTo(c.Scale).Units));
}

void TRowAppender::SetDateTime(int col, TDateTime value) {
  const TFieldType type = FImpl.Cols[static_cast<size_t>(col)].Type;
  if (type != TFieldType::ftDate && type != TFieldType::ftDateTime)
    return SetVariant(col, Variant(value));
  if (type == TFieldType::ftDate) value = DateOf(value);
  PutBits(col, DoubleBits(value.Value));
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
  FFinished = true;
  if (m.Store.Rows() != FFirstRow) {
    try {
      m.RebuildOrder();
    } catch (...) {
      m.ClearRows();  // the order could not be made: an empty dataset rather than a torn one
      throw;
    }
    m.Store.CompactIfWasteful(m.IsText);
  }
  FTarget.First();
}

}  // namespace zk
