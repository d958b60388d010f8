/*
 * Turns variants into dataset cells: numbers, dates and booleans become 64 bits, a text is kept as
 * text with its collation class in the bits. ToCell picks the conversion by column type. A text
 * must parse strictly as that type or EConvertError is raised, while other values go through
 * Variant's own, more lenient conversions.
 */
#include "platform/dataset/Cells.h"

#include "platform/Decimal.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"

namespace zk::internal {

void RaiseInvalid(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

// Accepts the two words alone: "1" is refused here, although Variant::AsBoolean reads it as true.
std::optional<bool> ParseBoolean(std::string_view text) {
  std::string_view t = TrimView(text);
  if (SameTextAscii(t, "true")) return true;
  if (SameTextAscii(t, "false")) return false;
  return std::nullopt;
}

std::optional<TDateTime> ParseDate(std::string_view text) {
  if (auto d = TryStrToDate(text)) return d;
  return TryISOToDateTime(TrimView(text));
}

int64_t FixedFromDouble(double value, int scale) {
  // `scale` must be 0 to 4. The value is rounded at that scale and then brought to
  // ten-thousandths: 12.346 at scale 2 gives 1235, times 100 is 123500. Dividing the limit by the
  // factor keeps that product from overflowing.
  int64_t factor = Pow10(4 - scale);
  auto r = zk::ScaledRound(value, scale, INT64_MAX / factor);
  if (!r) {
    throw EConvertError("Value " + FloatToStr(value) + " is out of range for a fixed-point field");
  }
  return *r * factor;
}

void ToCell(const TColumn& col, const Variant& v, TKeyCell& out) {
  // `out` may be a reused cell, so its old text goes first; a numeric cell must not carry one.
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
      // CompareCells reads the class back from these bits.
      out.Bits = TRowStore::ClassBits(TextClass(out.Text));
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
        // Texts are not rounded: "2.5" raises here, while a double 2.5 is stored as 3.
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
        // Rounds on the units, without a detour through a double.
        units = v.AsCurrency().RoundTo(col.Scale).Units;
      } else if (v.VarType() == TVarType::varInteger || v.VarType() == TVarType::varBoolean) {
        // Whole numbers have no decimals to round at any scale: 3 becomes 30000 units.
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
      // Drops the time of day, so that two values of one day compare as equal.
      if (col.Type == TFieldType::ftDate) d = DateOf(d);
      out.Bits = DoubleBits(d.Value);
      return;
    }
    case TFieldType::ftUnknown:
      break;
  }
  throw EDatabaseError("Field '" + col.Name + "' has no data type");
}

}  // namespace zk::internal
