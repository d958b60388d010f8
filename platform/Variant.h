#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Currency.h"
#include "platform/DateTime.h"
#include "platform/Export.h"

namespace zk {

enum class TVarType : uint8_t {
  varEmpty,     // never assigned
  varNull,      // SQL NULL
  varBoolean,
  varInteger,   // 64-bit signed
  varDouble,
  varCurrency,
  varDate,      // TDateTime
  varString,    // UTF-8 text
  varArray,     // a variant array (VarArrayOf)
};

// A value of any of the types above, with the class library's conversions:
// - empty and null read as 0, 0.0, false and the empty text;
// - a text converts to a number or a date only when it is one (numbers with the user's
//   locale decimal separator, blanks around allowed; dates in the locale's short format or
//   ISO); otherwise EVariantError naming the text and the target type;
// - a double converts to an integer rounding half away from zero; out of range raises;
// - numbers convert to text as FloatToStr/CurrToStr/IntToStr do (platform/SysUtils.h), dates
//   as DateToStr (or DateTimeToStr when there is a time of day);
// - an array converts to nothing but an array (EVariantError).
class ZK_API Variant {
 public:
  Variant() noexcept = default;
  Variant(bool v) : FValue(v) {}
  Variant(int v) : FValue(static_cast<int64_t>(v)) {}
  Variant(long v) : FValue(static_cast<int64_t>(v)) {}
  Variant(long long v) : FValue(static_cast<int64_t>(v)) {}
  Variant(double v) : FValue(v) {}
  Variant(Currency v) : FValue(v) {}
  Variant(TDateTime v) : FValue(v) {}
  Variant(std::string v) : FValue(std::move(v)) {}
  Variant(std::string_view v) : FValue(std::string(v)) {}
  Variant(const char* v) : FValue(std::string(v)) {}

  static Variant Null();
  // A variant array holding `elements` in order.
  static Variant Array(std::vector<Variant> elements);

  TVarType VarType() const noexcept { return static_cast<TVarType>(FValue.index()); }
  bool IsEmpty() const noexcept { return VarType() == TVarType::varEmpty; }
  bool IsNull() const noexcept { return VarType() == TVarType::varNull; }
  // Empty or null.
  bool IsClear() const noexcept { return IsEmpty() || IsNull(); }
  bool IsArray() const noexcept { return VarType() == TVarType::varArray; }

  bool AsBoolean() const;
  // The value held when it has the asked type (inline); a conversion otherwise.
  int64_t AsInt64() const {
    const int64_t* held = std::get_if<int64_t>(&FValue);
    return held != nullptr ? *held : ConvertToInt64();
  }
  int32_t AsInteger() const;  // raises EVariantError when out of 32-bit range
  double AsDouble() const {
    const double* held = std::get_if<double>(&FValue);
    return held != nullptr ? *held : ConvertToDouble();
  }
  Currency AsCurrency() const {
    const Currency* held = std::get_if<Currency>(&FValue);
    return held != nullptr ? *held : ConvertToCurrency();
  }
  TDateTime AsDateTime() const;
  std::string AsString() const;
  // REQUIRES IsArray() (else EVariantError). Valid while this variant is alive and unchanged.
  const std::vector<Variant>& Elements() const;

  // Same type and same value (arrays element by element); no conversion.
  friend ZK_API bool operator==(const Variant& a, const Variant& b);

 private:
  struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
  };
  int64_t ConvertToInt64() const;
  double ConvertToDouble() const;
  Currency ConvertToCurrency() const;

  using Array_t = std::shared_ptr<const std::vector<Variant>>;
  std::variant<std::monostate, NullTag, bool, int64_t, double, Currency, TDateTime, std::string,
               Array_t>
      FValue;
};

// The variant array of `values`, as bound values are passed: VarArrayOf({16, 16}).
ZK_API Variant VarArrayOf(std::vector<Variant> values);

// Name of a variant type for messages ("Integer", "Double", "String", ...).
ZK_API const char* VarTypeName(TVarType type);

}  // namespace zk
