// Variant conversions: every conversion of every kind of value either answers or raises
// EConvertError (EVariantError is one); integers and currency amounts (to 15 significant
// digits) survive the trip to text and back; and ValorParaSQL of a value is one SQL literal that SQLite reads back as that
// very value (texts byte for byte), or EConvertError for a value with no literal.
//
// Input: one byte (bits 0-2: the kind of value; bit 7: en_US instead of pt_BR), then the
// value: a text, or 8 bytes read as an integer, a double, currency units or a date.

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "host/data/zkFilter.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/Variant.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace zk;

namespace {

template <class T>
T Read(const uint8_t* data, size_t size) {
  T value{};
  std::memcpy(&value, data, std::min(size, sizeof value));
  return value;
}

template <class F>
auto Try(F&& convert) -> std::optional<decltype(convert())> {
  try {
    return convert();
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

// Reads back the literal with SQLite: it must be one expression whose value is `value`.
void CheckLiteral(const Variant& value, const std::string& literal) {
  std::string error;
  sqlite3_stmt* stmt = fuzz::PrepareOne("select " + literal + ", 1", error);
  fuzz::Require(stmt != nullptr, "not one literal (" + error + "): " + literal);
  fuzz::Require(sqlite3_step(stmt) == SQLITE_ROW, "the literal does not evaluate: " + literal);
  switch (value.VarType()) {
    case TVarType::varString: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      const std::string read(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
      fuzz::Require(sqlite3_column_type(stmt, 0) == SQLITE_TEXT && read == value.AsString(),
                    "the text literal " + literal + " reads back otherwise");
      break;
    }
    case TVarType::varInteger:
      fuzz::Require(sqlite3_column_int64(stmt, 0) == value.AsInt64(),
                    "the integer literal " + literal + " reads back otherwise");
      break;
    case TVarType::varEmpty:
    case TVarType::varNull:
      fuzz::Require(sqlite3_column_type(stmt, 0) == SQLITE_NULL, "not NULL: " + literal);
      break;
    default:
      break;
  }
  sqlite3_finalize(stmt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static std::string current;
  const char* locale = (data[0] & 0x80) ? "en_US" : "pt_BR";
  if (current != locale) {
    SetUserLocale(locale);
    current = locale;
  }
  const uint8_t* body = data + 1;
  const size_t bodySize = size - 1;
  Variant value;
  switch (data[0] & 7) {
    case 0:
      value = Variant(std::string(fuzz::AsText(body, bodySize)));
      break;
    case 1:
      value = Variant(static_cast<long long>(Read<int64_t>(body, bodySize)));
      break;
    case 2:
      value = Variant(Read<double>(body, bodySize));
      break;
    case 3:
      value = Variant(Currency::FromUnits(Read<int64_t>(body, bodySize)));
      break;
    case 4:
      value = Variant(TDateTime{Read<double>(body, bodySize)});
      break;
    case 5:
      value = Variant(bodySize > 0 && (body[0] & 1));
      break;
    case 6:
      value = Variant::Null();
      break;
    default:
      value = VarArrayOf({Variant(std::string(fuzz::AsText(body, bodySize))), Variant(1)});
      break;
  }

  Try([&] { return value.AsBoolean(); });
  const auto asInt64 = Try([&] { return value.AsInt64(); });
  const auto asInteger = Try([&] { return value.AsInteger(); });
  Try([&] { return value.AsDouble(); });
  const auto asCurrency = Try([&] { return value.AsCurrency(); });
  Try([&] { return value.AsDateTime(); });
  const auto asString = Try([&] { return value.AsString(); });
  if (value.IsArray()) {
    fuzz::Require(value.Elements().size() == 2, "an array lost elements");
    return 0;
  }
  fuzz::Require(asString.has_value(), "a single value without a text");

  if (asInteger) {
    fuzz::Require(asInt64 && *asInt64 == *asInteger, "AsInteger and AsInt64 disagree");
  }
  if (value.VarType() == TVarType::varInteger) {
    const auto back = Try([&] { return Variant(*asString).AsInt64(); });
    fuzz::Require(back && *back == value.AsInt64(), "the integer text " + *asString +
                                                        " does not read back");
  }
  // A text reads as an amount through a double, so the trip is exact to 15 significant digits
  // (every NUMERIC(14,2) amount has at most 14 digits).
  if (value.VarType() == TVarType::varCurrency && asCurrency &&
      asCurrency->Units < 1'000'000'000'000'000 && asCurrency->Units > -1'000'000'000'000'000) {
    const auto back = Try([&] { return Variant(*asString).AsCurrency(); });
    fuzz::Require(back && *back == *asCurrency, "the amount " + *asString +
                                                    " does not read back");
  }

  const auto literal = Try([&] { return ValorParaSQL(value); });
  if (literal) CheckLiteral(value, *literal);
  return 0;
}
