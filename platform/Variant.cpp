/*
 * Turns a held value into the type a caller asks for: each conversion switches on the held type,
 * and the header's inline accessors come here when that type is not the one asked for. Texts go
 * through the locale-aware parsers, and a value that cannot be converted ends in CannotConvert or
 * OutOfRange, which raise EVariantError. VarType() is the index of the alternative in FValue cast
 * to TVarType, so the enum and the std::variant must list their types in the same order. Arrays
 * sit behind a shared pointer to a constant vector, so copies of a variant share their elements.
 */
#include "platform/Variant.h"

#include <cmath>

#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Decimal.h"

namespace zk {
namespace {

// Quotes the value for texts alone. AsString itself calls this for an array, so asking for the
// text of any type here would recurse without end.
[[noreturn]] void CannotConvert(const Variant& v, TVarType target) {
  std::string msg = "Could not convert variant";
  if (v.VarType() == TVarType::varString) msg += " '" + v.AsString() + "'";
  msg += " of type (";
  msg += VarTypeName(v.VarType());
  msg += ") into type (";
  msg += VarTypeName(target);
  msg += ")";
  throw EVariantError(msg);
}

// Puts the value in the message through AsString, so `v` must not be an array; the callers have
// all ruled that out.
[[noreturn]] void OutOfRange(const Variant& v, TVarType target) {
  throw EVariantError("Variant value " + v.AsString() + " is out of range for type (" +
                      VarTypeName(target) + ")");
}

std::optional<int64_t> RoundToInt64(double value) {
  auto r = ScaledRound(value, 0, INT64_MAX);
  return r;
}

// The locale's format is tried first, so a text that both parsers accept is read the locale's way.
std::optional<TDateTime> TextToDate(std::string_view text) {
  if (auto d = TryStrToDate(text)) return d;
  return TryISOToDateTime(TrimView(text));
}

}  // namespace

// Null is an alternative of its own: IsClear() treats it like an empty variant, but operator==
// tells the two apart.
Variant Variant::Null() {
  Variant v;
  v.FValue = NullTag{};
  return v;
}

Variant Variant::Array(std::vector<Variant> elements) {
  Variant v;
  v.FValue = std::make_shared<const std::vector<Variant>>(std::move(elements));
  return v;
}

Variant VarArrayOf(std::vector<Variant> values) { return Variant::Array(std::move(values)); }

bool Variant::AsBoolean() const {
  switch (VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      return false;
    case TVarType::varBoolean:
      return std::get<bool>(FValue);
    case TVarType::varInteger:
      return std::get<int64_t>(FValue) != 0;
    case TVarType::varDouble:
      return std::get<double>(FValue) != 0.0;
    case TVarType::varCurrency:
      return std::get<Currency>(FValue).Units != 0;
    case TVarType::varDate:
      return std::get<TDateTime>(FValue).Value != 0.0;
    case TVarType::varString: {
      // OR-ing 0x20 sets the ASCII case bit ('T' 0x54 becomes 't' 0x74), which makes the match
      // case-blind. The length is tested first, which keeps the indexing within the text.
      std::string_view t = TrimView(std::get<std::string>(FValue));
      if (t.size() == 4 && (t[0] | 0x20) == 't' && (t[1] | 0x20) == 'r' && (t[2] | 0x20) == 'u' &&
          (t[3] | 0x20) == 'e')
        return true;
      if (t.size() == 5 && (t[0] | 0x20) == 'f' && (t[1] | 0x20) == 'a' && (t[2] | 0x20) == 'l' &&
          (t[3] | 0x20) == 's' && (t[4] | 0x20) == 'e')
        return false;
      // Other texts count by their number: "0" is false, "2" is true, and a text that is no number
      // raises.
      if (auto d = TryStrToFloat(t)) return *d != 0.0;
      CannotConvert(*this, TVarType::varBoolean);
    }
    case TVarType::varArray:
      break;
  }
  CannotConvert(*this, TVarType::varBoolean);
}

int64_t Variant::ConvertToInt64() const {
  switch (VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      return 0;
    case TVarType::varBoolean:
      return std::get<bool>(FValue) ? 1 : 0;
    case TVarType::varInteger:
      return std::get<int64_t>(FValue);
    case TVarType::varDouble:
    case TVarType::varDate: {
      // A date rounds by its day number, so day 100.75 gives 101.
      double d = AsDouble();
      if (auto r = RoundToInt64(d)) return *r;
      OutOfRange(*this, TVarType::varInteger);
    }
    case TVarType::varCurrency: {
      // Half away from zero on the unit count itself: no intermediate value can overflow.
      const int64_t u = std::get<Currency>(FValue).Units;
      // `%` keeps the sign of the units, so one of the two comparisons at most adds a step: 25000
      // units (2.5) give 2 + 1 = 3, -25000 give -2 - 1 = -3, and 24999 give 2.
      return u / 10000 + (u % 10000 >= 5000) - (u % 10000 <= -5000);
    }
    case TVarType::varString: {
      const std::string& s = std::get<std::string>(FValue);
      // The integer parser goes first because a double is exact only up to 2^53; larger whole
      // numbers would lose their last digits. Texts such as 2.5, or whole numbers beyond 64 bits,
      // fall through to the number parser, where they are rounded or found out of range.
      if (auto i = TryStrToInt64(s)) return *i;
      if (auto d = TryStrToFloat(s)) {
        if (auto r = RoundToInt64(*d)) return *r;
        OutOfRange(*this, TVarType::varInteger);
      }
      CannotConvert(*this, TVarType::varInteger);
    }
    case TVarType::varArray:
      break;
  }
  CannotConvert(*this, TVarType::varInteger);
}

// Converts to 64 bits first and narrows afterwards, so rounding and parsing follow AsInt64 and a
// result such as 3000000000 raises instead of wrapping.
int32_t Variant::AsInteger() const {
  int64_t v = AsInt64();
  if (v < INT32_MIN || v > INT32_MAX) OutOfRange(*this, TVarType::varInteger);
  return static_cast<int32_t>(v);
}

double Variant::ConvertToDouble() const {
  switch (VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      return 0.0;
    case TVarType::varBoolean:
      return std::get<bool>(FValue) ? 1.0 : 0.0;
    case TVarType::varInteger:
      return static_cast<double>(std::get<int64_t>(FValue));
    case TVarType::varDouble:
      return std::get<double>(FValue);
    case TVarType::varCurrency:
      return std::get<Currency>(FValue).ToDouble();
    case TVarType::varDate:
      return std::get<TDateTime>(FValue).Value;
    case TVarType::varString:
      if (auto d = TryStrToFloat(std::get<std::string>(FValue))) return *d;
      CannotConvert(*this, TVarType::varDouble);
    case TVarType::varArray:
      break;
  }
  CannotConvert(*this, TVarType::varDouble);
}

Currency Variant::ConvertToCurrency() const {
  switch (VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      return Currency{};
    case TVarType::varCurrency:
      return std::get<Currency>(FValue);
    case TVarType::varInteger: {
      int64_t v = std::get<int64_t>(FValue);
      // Integers are scaled without passing through a double, so they stay exact. The test comes
      // before the multiplication, since signed overflow is undefined: 922337203685477 is the
      // largest value accepted.
      if (v > INT64_MAX / 10000 || v < INT64_MIN / 10000) OutOfRange(*this, TVarType::varCurrency);
      return Currency::FromUnits(v * 10000);
    }
    case TVarType::varString:
      if (auto d = TryStrToFloat(std::get<std::string>(FValue))) {
        try {
          // The EConvertError is turned into an EVariantError, so callers meet one exception type
          // whatever the source of the value.
          return Currency::FromDouble(*d);
        } catch (const EConvertError&) {
          OutOfRange(*this, TVarType::varCurrency);
        }
      }
      CannotConvert(*this, TVarType::varCurrency);
    case TVarType::varArray:
      CannotConvert(*this, TVarType::varCurrency);
    // Booleans, doubles and dates are left, and all three have a double form.
    default:
      break;
  }
  try {
    return Currency::FromDouble(AsDouble());
  } catch (const EConvertError&) {
    OutOfRange(*this, TVarType::varCurrency);
  }
}

TDateTime Variant::AsDateTime() const {
  switch (VarType()) {
    case TVarType::varDate:
      return std::get<TDateTime>(FValue);
    case TVarType::varString:
      if (auto d = TextToDate(std::get<std::string>(FValue))) return *d;
      CannotConvert(*this, TVarType::varDate);
    case TVarType::varArray:
      CannotConvert(*this, TVarType::varDate);
    default:
      // Numbers are taken as day counts; empty and null give day 0.
      return TDateTime{AsDouble()};
  }
}

std::string Variant::AsString() const {
  switch (VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull:
      return {};
    case TVarType::varBoolean:
      return std::get<bool>(FValue) ? "True" : "False";
    case TVarType::varInteger:
      return IntToStr(std::get<int64_t>(FValue));
    // Keeps 15 significant digits at most, so a double that goes to text and back may differ in
    // its last bits.
    case TVarType::varDouble:
      return FloatToStr(std::get<double>(FValue));
    case TVarType::varCurrency:
      return CurrToStr(std::get<Currency>(FValue));
    case TVarType::varDate:
      return DateTimeToStr(std::get<TDateTime>(FValue));
    case TVarType::varString:
      return std::get<std::string>(FValue);
    case TVarType::varArray:
      break;
  }
  CannotConvert(*this, TVarType::varString);
}

// The reference points into the vector shared with copies of this variant, which is constant.
const std::vector<Variant>& Variant::Elements() const {
  if (!IsArray()) CannotConvert(*this, TVarType::varArray);
  return *std::get<Array_t>(FValue);
}

bool operator==(const Variant& a, const Variant& b) {
  // Types must match before values do: an integer 1 and a double 1.0 are unequal.
  if (a.FValue.index() != b.FValue.index()) return false;
  // Arrays need their own walk, because comparing the alternatives would compare shared pointers,
  // and two arrays built separately from equal elements would differ. Nested arrays recurse
  // through the same operator.
  if (a.IsArray()) {
    const auto& x = a.Elements();
    const auto& y = b.Elements();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!(x[i] == y[i])) return false;
    return true;
  }
  return a.FValue == b.FValue;
}

const char* VarTypeName(TVarType type) {
  switch (type) {
    case TVarType::varEmpty:
      return "Empty";
    case TVarType::varNull:
      return "Null";
    case TVarType::varBoolean:
      return "Boolean";
    case TVarType::varInteger:
      return "Integer";
    case TVarType::varDouble:
      return "Double";
    case TVarType::varCurrency:
      return "Currency";
    case TVarType::varDate:
      return "Date";
    case TVarType::varString:
      return "String";
    case TVarType::varArray:
      return "Array";
  }
  return "Unknown";
}

}  // namespace zk
