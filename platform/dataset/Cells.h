#pragma once

// Cells of the client dataset outside its row storage: the column a cell belongs to, a cell
// value held apart (a key value, an edit-buffer entry), a cell as read, and how two cells
// compare. Internal to the dataset's files.

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/LocaleData.h"
#include "platform/Variant.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/RowStore.h"

namespace zk::internal {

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

inline TCompareKind KindOf(TFieldType t) {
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

inline int64_t Pow10(int n) {
  int64_t r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

inline uint64_t DoubleBits(double d) { return std::bit_cast<uint64_t>(d); }
inline double BitsDouble(uint64_t b) { return std::bit_cast<double>(b); }

// An order-preserving unsigned encoding of a numeric cell: integers by their sign-flipped
// bits, doubles by the usual sign-magnitude flip; -0 as 0 and every NaN last.
inline uint64_t NumericKey(TCompareKind kind, uint64_t bits) {
  if (kind == TCompareKind::kInt) return bits ^ (uint64_t{1} << 63);
  double d = BitsDouble(bits);
  if (std::isnan(d)) return ~uint64_t{0};
  if (d == 0.0) bits = 0;  // -0 equals 0
  return (bits >> 63) ? ~bits : (bits | (uint64_t{1} << 63));
}


// Raises EConvertError: `text` is not a valid `what`.
[[noreturn]] void RaiseInvalid(std::string_view text, const char* what);
// A boolean text ("true", "false", any case, blanks around); nothing for any other text.
std::optional<bool> ParseBoolean(std::string_view text);
// A date in the user's short date format, or ISO; nothing for any other text.
std::optional<TDateTime> ParseDate(std::string_view text);

// Fixed-point units (ten-thousandths) of `value` rounded half away from zero to `scale`.
int64_t FixedFromDouble(double value, int scale);

// Converts `v` to a cell of column `col`'s type. Raises EConvertError for a text that is no
// value of that type.
void ToCell(const TColumn& col, const Variant& v, TKeyCell& out);

// Orders two cells of one kind: nulls first, then numbers, or texts by the locale's collation.
inline int CompareCells(TCompareKind kind, const TLocaleData& locale, const TCellView& a,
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
      return CompareCollated(locale, a.Text, TRowStore::ClassOf(a.Bits), b.Text,
                                       TRowStore::ClassOf(b.Bits));
  }
  return 0;
}

inline TCellView ViewOf(const TKeyCell& c) { return TCellView{c.Null, c.Bits, c.Text}; }

}  // namespace zk::internal
