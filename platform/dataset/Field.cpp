/*
 * Gives typed access to one column on a dataset's current row, and keeps lists of column
 * definitions. A field holds just its owner and a column index, so each read looks up the column
 * and its cell anew in the dataset's implementation. Getters deal with a null cell first, then
 * convert by the column's type. Setters write the edit buffer directly where the value suits the
 * column, and otherwise go through WriteField. The dataset must outlive its fields and be in edit
 * or insert state before a setter runs.
 */
#include "platform/dataset/Field.h"

#include "platform/Decimal.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSetImpl.h"

namespace zk {

const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case TFieldType::ftUnknown:
      return "Unknown";
    case TFieldType::ftBoolean:
      return "Boolean";
    case TFieldType::ftInteger:
      return "Integer";
    case TFieldType::ftFloat:
      return "Float";
    case TFieldType::ftFixed:
      return "Fixed";
    case TFieldType::ftString:
      return "String";
    case TFieldType::ftDate:
      return "Date";
    case TFieldType::ftDateTime:
      return "DateTime";
  }
  return "Unknown";
}

void TFieldDefs::Add(std::string name, TFieldType type, int size, int scale) {
  FItems.push_back(TFieldDef{std::move(name), type, size, scale});
}

void TFieldDefs::Add(TFieldDef def) { FItems.push_back(std::move(def)); }

// Linear scan that ignores ASCII case. Add accepts duplicate names, and the first one wins here.
int TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (internal::SameTextAscii(FItems[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

// Stricter than IndexOf: names must match in case and position, so lists with "ID" and "Id"
// differ, and so do the same columns in another order. Comparing the sizes first keeps the index
// into b in range.
bool operator==(const TFieldDefs& a, const TFieldDefs& b) {
  if (a.FItems.size() != b.FItems.size()) return false;
  for (size_t i = 0; i < a.FItems.size(); ++i) {
    const TFieldDef& x = a.FItems[i];
    const TFieldDef& y = b.FItems[i];
    if (x.Name != y.Name || x.DataType != y.DataType || x.Size != y.Size || x.Scale != y.Scale)
      return false;
  }
  return true;
}

// ---- TField ------------------------------------------------------------------------------

namespace {

struct TFieldAccess {
  const internal::TColumn& Col;
  internal::TCellView Cell;
};

}  // namespace

TField::TField(TClientDataSet& owner, int index) : FOwner(&owner), FIndex(index) {}

// The returned reference points into the dataset's column list, so it must not be kept once the
// columns are rebuilt.
const std::string& TField::FieldName() const {
  return FOwner->FImpl->Cols[static_cast<size_t>(FIndex)].Name;
}
TFieldType TField::DataType() const { return FOwner->FImpl->Cols[static_cast<size_t>(FIndex)].Type; }
int TField::Scale() const { return FOwner->FImpl->Cols[static_cast<size_t>(FIndex)].Scale; }

// Declares the locals m, col and cell for the getters. The cast to void spares IsNull, which has
// no use for col, an unused-variable warning.
#define ZK_FIELD_CELL                                                   \
  const TClientDataSet::TImpl& m = *FOwner->FImpl;                      \
  const internal::TColumn& col = m.Cols[static_cast<size_t>(FIndex)];             \
  const internal::TCellView cell = m.ReadCell(static_cast<size_t>(FIndex));       \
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
      // Compared as a double, not as bits, so that -0.0 reads as false although its sign bit is
      // set.
      return internal::BitsDouble(cell.Bits) != 0.0;
    case TFieldType::ftString: {
      auto b = internal::ParseBoolean(cell.Text);
      if (!b) internal::RaiseInvalid(cell.Text, "boolean value");
      return *b;
    }
    default:
      // Fixed-point cells are tested unrounded: 0.25 is true here, while AsLargeInt gives 0.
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
      double d = internal::BitsDouble(cell.Bits);
      // An empty result means the rounded value does not fit in 64 bits; casting such a double
      // directly would be undefined behaviour.
      auto r = ScaledRound(d, 0, INT64_MAX);
      if (!r) throw EConvertError("Value " + FloatToStr(d) + " of field '" + col.Name +
                                  "' is out of the integer range");
      return *r;
    }
    case TFieldType::ftFixed:
      // Rounding comes before the division, which alone would truncate: 2.75 becomes 3.00 and then
      // 3, where plain division would give 2.
      return Currency{static_cast<int64_t>(cell.Bits)}.RoundTo(0).Units / Currency::kScale;
    case TFieldType::ftString: {
      auto i = TryStrToInt64(cell.Text);
      if (!i) internal::RaiseInvalid(cell.Text, "integer value");
      return *i;
    }
    default:
      return static_cast<int64_t>(cell.Bits);
  }
}

// Narrows after AsLargeInt has rounded, so the limit applies to the rounded number: a float of
// 2147483647.4 passes, 2147483647.5 throws. Null arrives as 0 and passes.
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
      return internal::BitsDouble(cell.Bits);
    case TFieldType::ftFixed:
      return Currency{static_cast<int64_t>(cell.Bits)}.ToDouble();
    case TFieldType::ftString: {
      auto d = TryStrToFloat(cell.Text);
      if (!d) internal::RaiseInvalid(cell.Text, "floating point value");
      return *d;
    }
    default:
      // The step through int64_t restores the sign; converting the unsigned bits directly would
      // turn -1 into about 1.8e19.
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
      // Tested against the limits divided by the scale, because the multiplication could overflow
      // before a check on its result.
      if (v > INT64_MAX / Currency::kScale || v < INT64_MIN / Currency::kScale)
        throw EConvertError("Value " + IntToStr(v) + " of field '" + col.Name +
                            "' is out of the Currency range");
      return Currency{v * Currency::kScale};
    }
    default:
      // Text, floats and dates go through double, so bad text is reported by AsFloat as an invalid
      // floating point value.
      return Currency::FromDouble(AsFloat());
  }
}

TDateTime TField::AsDateTime() const {
  ZK_FIELD_CELL;
  if (cell.Null) return TDateTime{};
  if (col.Type == TFieldType::ftString) {
    auto d = internal::ParseDate(cell.Text);
    if (!d) internal::RaiseInvalid(cell.Text, "date");
    return *d;
  }
  return TDateTime{AsFloat()};
}

// Null and empty text both come back as an empty string; IsNull tells them apart.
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
      return FloatToStr(internal::BitsDouble(cell.Bits));
    case TFieldType::ftFixed:
      return CurrToStr(Currency{static_cast<int64_t>(cell.Bits)});
    case TFieldType::ftDate:
      return DateToStr(TDateTime{internal::BitsDouble(cell.Bits)});
    case TFieldType::ftDateTime:
      return DateTimeToStr(TDateTime{internal::BitsDouble(cell.Bits)});
    case TFieldType::ftUnknown:
      break;
  }
  return {};
}

// Unlike the other getters, this one keeps null distinct from a value, and it picks the variant's
// type from the column.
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
      return Variant(internal::BitsDouble(cell.Bits));
    case TFieldType::ftFixed:
      return Variant(Currency{static_cast<int64_t>(cell.Bits)});
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      return Variant(TDateTime{internal::BitsDouble(cell.Bits)});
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
  // Checked before the buffer changes, so a dataset that is not being edited raises with its
  // buffer untouched.
  m.CheckEditing();
  m.SetBufferBits(col, static_cast<uint64_t>(value));
}

void TField::SetAsFloat(double value) {
  TClientDataSet::TImpl& m = *FOwner->FImpl;
  const size_t col = static_cast<size_t>(FIndex);
  const internal::TColumn& c = m.Cols[col];
  if (c.Type == TFieldType::ftFloat) {
    m.CheckEditing();
    m.SetBufferBits(col, internal::DoubleBits(value));
  } else if (c.Type == TFieldType::ftFixed) {
    m.CheckEditing();
    // Rounded to the column's scale on writing, so later reads see the stored amount: with scale
    // 2, 2.346 is kept as 2.35.
    m.SetBufferBits(col, static_cast<uint64_t>(internal::FixedFromDouble(value, c.Scale)));
  } else {
    SetAsVariant(Variant(value));
  }
}

void TField::SetAsCurrency(Currency value) {
  TClientDataSet::TImpl& m = *FOwner->FImpl;
  const size_t col = static_cast<size_t>(FIndex);
  const internal::TColumn& c = m.Cols[col];
  if (c.Type != TFieldType::ftFixed) return SetAsVariant(Variant(value));
  m.CheckEditing();
  // RoundTo drops decimals but leaves Units in Currency's own scale, so getters decode it alike
  // for any column scale. With scale 2, 1.2350 is stored as 1.24.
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
  // A date column holds no time of day: 37500.75 is stored as 37500.0.
  if (type == TFieldType::ftDate) value = DateOf(value);
  m.SetBufferBits(col, internal::DoubleBits(value.Value));
}

void TField::SetAsString(std::string_view value) {
  TClientDataSet::TImpl& m = *FOwner->FImpl;
  const size_t col = static_cast<size_t>(FIndex);
  if (m.Cols[col].Type == TFieldType::ftString) {
    m.CheckEditing();
    // Text bypasses SetBufferBits, so the null flag, text, bits and Written mark must all be set
    // here. The bits derive from the new text and have to follow its assignment.
    internal::TKeyCell& cell = m.Buffer[col];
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

}  // namespace zk
