/*
 * Implements sum(X) as an SQLite window aggregate: Step adds a row, Inverse takes out one that
 * left the frame, and Value reports the running or final result. They share a TSum in the
 * aggregate context, which SQLite zeroes on first use, and each follows the arithmetic that
 * Compensated() selects. A sum stays an exact integer until a real value or an overflow sets
 * Approx. NumericTypeOrRefuse writes a refused value into the error message and StrictSumFailure
 * parses it, so the two must agree on its layout.
 */
#include "host/data/sqlite/SqliteStrictSum.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace zk::sqlite {
namespace {

// The refusal's message: the marker, the value's type (a digit) and its bytes in hex.
constexpr std::string_view kMarker = "sum() of a value that is not a number #";

// The running state of one sum. Until 3.43.0 the engine adds doubles plainly; from 3.43.0 on
// with the Kahan-Babuska-Neumaier compensation. Both are kept as the engine keeps them, so
// that a sum gives the very bits the built-in gives.
struct TSum {
  double RSum;
  double RErr;  // the compensation (3.43.0 on)
  int64_t ISum;
  int64_t Count;
  uint8_t Approx;    // a value that is not an integer was added
  uint8_t Overflow;  // the integer sum overflowed
};

bool Compensated() {
  // Asks the library in use at run time, once; 3.43.0 is encoded as 3043000.
  static const bool compensated = sqlite3_libversion_number() >= 3043000;
  return compensated;
}

// Each operation rounded to a double on its own, as the engine forces with volatile.
void KbnStep(volatile TSum* sum, double value) {
  volatile double r = value;
  volatile double s = sum->RSum;
  volatile double t = s + r;
  // The larger operand goes first, to recover what rounding dropped from the smaller. With s =
  // 1e16 and r = 1, t rounds to 1e16, and (s - t) + r puts the lost 1 into RErr.
  if (std::fabs(s) > std::fabs(r)) {
    sum->RErr = sum->RErr + ((s - t) + r);
  } else {
    sum->RErr = sum->RErr + ((r - t) + s);
  }
  sum->RSum = t;
}

void KbnStepInt64(volatile TSum* sum, int64_t value) {
  // From 2^52 on the value is added in two parts that a double holds exactly: a multiple of 16384
  // and the remainder. 9007199254740993 (2^53 + 1) becomes 9007199254740992 and 1, where a direct
  // conversion would lose the 1. The remainder has the value's sign, so the subtraction cannot
  // overflow.
  if (value <= -4503599627370496LL || value >= 4503599627370496LL) {
    const int64_t small = value % 16384;
    KbnStep(sum, static_cast<double>(value - small));
    KbnStep(sum, static_cast<double>(small));
  } else {
    KbnStep(sum, static_cast<double>(value));
  }
}

void KbnInit(volatile TSum* sum, int64_t value) {
  if (value <= -4503599627370496LL || value >= 4503599627370496LL) {
    const int64_t small = value % 16384;
    sum->RSum = static_cast<double>(value - small);
    sum->RErr = static_cast<double>(small);
  } else {
    sum->RSum = static_cast<double>(value);
    sum->RErr = 0.0;
  }
}

// Refuses the argument when it is a text the engine does not take as a number, or a blob;
// otherwise gives its numeric type (the engine's sqlite3_value_numeric_type).
int NumericTypeOrRefuse(sqlite3_context* context, sqlite3_value* argument) {
  const int type = sqlite3_value_numeric_type(argument);
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) return type;
  const auto* bytes = static_cast<const unsigned char*>(
      type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(argument))
                          : sqlite3_value_blob(argument));
  const int size = sqlite3_value_bytes(argument);
  std::string message(kMarker);
  // SQLite's type codes fit one digit. The text '12,50' gives 3 (SQLITE_TEXT) and then 312c-style
  // pairs: 31322c3530. Hex also carries NUL bytes through a C string.
  message += static_cast<char>('0' + type);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; bytes != nullptr && i < size; ++i) {
    message += kDigits[bytes[i] >> 4];
    message += kDigits[bytes[i] & 0x0F];
  }
  sqlite3_result_error(context, message.c_str(), static_cast<int>(message.size()));
  return -1;
}

void Step(sqlite3_context* context, int, sqlite3_value** argv) {
  auto* sum = static_cast<TSum*>(sqlite3_aggregate_context(context, sizeof(TSum)));
  const int type = NumericTypeOrRefuse(context, argv[0]);
  if (type < 0 || sum == nullptr || type == SQLITE_NULL) return;
  ++sum->Count;
  if (!Compensated()) {
    if (type == SQLITE_INTEGER) {
      const int64_t v = sqlite3_value_int64(argv[0]);
      sum->RSum += static_cast<double>(v);
      // On overflow ISum receives the wrapped sum, but Approx and Overflow then keep it from being
      // used.
      if ((sum->Approx | sum->Overflow) == 0 && __builtin_add_overflow(sum->ISum, v, &sum->ISum)) {
        sum->Approx = sum->Overflow = 1;
      }
    } else {
      sum->RSum += sqlite3_value_double(argv[0]);
      sum->Approx = 1;
    }
    return;
  }
  volatile TSum* p = sum;
  if (sum->Approx == 0) {
    if (type != SQLITE_INTEGER) {
      KbnInit(p, sum->ISum);
      sum->Approx = 1;
      KbnStep(p, sqlite3_value_double(argv[0]));
    } else {
      // Added in a copy, because on overflow KbnInit still needs the last correct integer sum.
      int64_t x = sum->ISum;
      if (!__builtin_add_overflow(x, sqlite3_value_int64(argv[0]), &x)) {
        sum->ISum = x;
      } else {
        sum->Overflow = 1;
        KbnInit(p, sum->ISum);
        sum->Approx = 1;
        KbnStepInt64(p, sqlite3_value_int64(argv[0]));
      }
    }
  } else if (type == SQLITE_INTEGER) {
    KbnStepInt64(p, sqlite3_value_int64(argv[0]));
  } else {
    // A real value makes the result approximate anyway, so an earlier integer overflow no longer
    // counts as an error: INT64_MAX, 1 and 0.5 give a double.
    sum->Overflow = 0;
    KbnStep(p, sqlite3_value_double(argv[0]));
  }
}

void Inverse(sqlite3_context* context, int, sqlite3_value** argv) {
  auto* sum = static_cast<TSum*>(sqlite3_aggregate_context(context, sizeof(TSum)));
  const int type = NumericTypeOrRefuse(context, argv[0]);
  if (type < 0 || sum == nullptr || type == SQLITE_NULL) return;
  --sum->Count;
  if (!Compensated()) {
    if (type == SQLITE_INTEGER && sum->Approx == 0) {
      const int64_t v = sqlite3_value_int64(argv[0]);
      sum->RSum -= static_cast<double>(v);
      // Subtracted as unsigned, where wrapping is defined; signed overflow would not be.
      sum->ISum = static_cast<int64_t>(static_cast<uint64_t>(sum->ISum) - static_cast<uint64_t>(v));
    } else {
      sum->RSum -= sqlite3_value_double(argv[0]);
    }
    return;
  }
  volatile TSum* p = sum;
  if (sum->Approx == 0) {
    sum->ISum = static_cast<int64_t>(static_cast<uint64_t>(sum->ISum) -
                                     static_cast<uint64_t>(sqlite3_value_int64(argv[0])));
  } else if (type == SQLITE_INTEGER) {
    const int64_t v = sqlite3_value_int64(argv[0]);
    // INT64_MIN has no positive counterpart, so its negation is added as INT64_MAX and then 1.
    if (v != INT64_MIN) {
      KbnStepInt64(p, -v);
    } else {
      KbnStepInt64(p, INT64_MAX);
      KbnStepInt64(p, 1);
    }
  } else {
    KbnStep(p, -sqlite3_value_double(argv[0]));
  }
}

void Value(sqlite3_context* context) {
  // Size 0 allocates nothing, so a sum over no rows gets null here.
  auto* sum = static_cast<TSum*>(sqlite3_aggregate_context(context, 0));
  if (sum == nullptr || sum->Count <= 0) return;  // NULL, as the built-in gives
  if (!Compensated()) {
    if (sum->Overflow) {
      sqlite3_result_error(context, "integer overflow", -1);
    } else if (sum->Approx) {
      sqlite3_result_double(context, sum->RSum);
    } else {
      sqlite3_result_int64(context, sum->ISum);
    }
    return;
  }
  if (!sum->Approx) {
    sqlite3_result_int64(context, sum->ISum);
  } else if (sum->Overflow) {
    // Adding an infinity turns RErr into NaN (infinity minus infinity), so in that case RSum alone
    // is the result.
    sqlite3_result_error(context, "integer overflow", -1);
  } else if (!std::isnan(sum->RErr) && !std::isinf(sum->RErr)) {
    sqlite3_result_double(context, sum->RSum + sum->RErr);
  } else {
    sqlite3_result_double(context, sum->RSum);
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool RegisterStrictSum(sqlite3* db) {
  // Value serves as both the final and the current-value callback, which works because it only
  // reads the state.
  return sqlite3_create_window_function(db, "sum", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                        Step, Value, Value, Inverse, nullptr) == SQLITE_OK;
}

std::optional<TBadValue> StrictSumFailure(std::string_view message) {
  if (message.substr(0, kMarker.size()) != kMarker || message.size() < kMarker.size() + 1) {
    return std::nullopt;
  }
  TBadValue value;
  value.Type = message[kMarker.size()] - '0';
  const std::string_view hex = message.substr(kMarker.size() + 1);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    value.Bytes += static_cast<char>(high * 16 + low);
  }
  return value;
}

}  // namespace zk::sqlite
