#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Currency.h"
#include "platform/DateTime.h"
#include "platform/Export.h"
#include "platform/Variant.h"

namespace zk {

class TClientDataSet;

enum class TFieldType : uint8_t {
  ftUnknown,
  ftBoolean,
  ftInteger,   // 64-bit signed storage; AsInteger checks the 32-bit range
  ftFloat,     // double
  ftFixed,     // fixed-point with Scale decimals (0..4), kept as Currency rounded to the scale
  ftString,    // UTF-8 text
  ftDate,      // TDateTime without time of day
  ftDateTime,  // TDateTime
};

ZK_API const char* FieldTypeName(TFieldType type);

// One column definition. Size is informative (declared characters of a text); Scale is the
// number of decimals of ftFixed.
struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  int Scale = 0;
};

// The column definitions of a dataset, in column order. Names are matched without regard to
// case (ASCII).
class ZK_API TFieldDefs {
 public:
  void Add(std::string name, TFieldType type, int size = 0, int scale = 0);
  void Add(TFieldDef def);
  int Count() const { return static_cast<int>(FItems.size()); }
  // REQUIRES 0 <= index < Count().
  const TFieldDef& operator[](int index) const { return FItems[static_cast<size_t>(index)]; }
  // Position of the definition named `name`, or -1.
  int IndexOf(std::string_view name) const;
  void Clear() { FItems.clear(); }
  // Makes these definitions an exact copy of `other`.
  void Assign(const TFieldDefs& other) { FItems = other.FItems; }
  friend ZK_API bool operator==(const TFieldDefs& a, const TFieldDefs& b);

 private:
  std::vector<TFieldDef> FItems;
};

// A column of an open dataset, read and written on the dataset's current row.
//
// Reading with no current row (an empty dataset or an empty range) gives null. A null cell
// reads as 0, 0.0, zero money, date-time 0, false and the empty text. Reading converts:
// - AsInteger/AsLargeInt of a double or fixed-point rounds half away from zero; of a text,
//   the text must be an integer (else EConvertError); AsInteger raises EConvertError outside
//   the 32-bit range;
// - AsFloat/AsCurrency of a text must be a number in the locale's format (else EConvertError);
// - AsDateTime of a text must be a date in the locale's short format or ISO (else EConvertError);
// - AsString: the plain number for integers; FloatToStr for doubles; CurrToStr for fixed-point;
//   DateToStr for dates; DateTimeToStr for date-times; "True"/"False" for Booleans.
// Writing (REQUIRES the dataset in edit or insert state, else EDatabaseError) converts the
// value to the field's type: a fixed-point field rounds half away from zero to its scale; an
// integer field rounds a double; a date field keeps the date part; a text that is no value of
// the field's type raises EConvertError. Writing a null or empty variant clears the cell.
//
// A TField belongs to its dataset; the reference stays valid until the dataset's definitions
// change (CreateDataSet, SetData with other definitions, Close).
class ZK_API TField {
 public:
  TField(TClientDataSet& owner, int index);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const;
  TFieldType DataType() const;
  int Scale() const;
  int Index() const { return FIndex; }
  TClientDataSet& DataSet() const { return *FOwner; }

  bool IsNull() const;
  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;
  Variant AsVariant() const;

  void SetAsBoolean(bool value);
  void SetAsInteger(int64_t value);
  void SetAsFloat(double value);
  void SetAsCurrency(Currency value);
  void SetAsDateTime(TDateTime value);
  void SetAsString(std::string_view value);
  void SetAsVariant(const Variant& value);
  void Clear();

 private:
  TClientDataSet* FOwner;
  int FIndex;
};

}  // namespace zk
