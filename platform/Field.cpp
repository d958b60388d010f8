/*
 * Gives field types a printable name and implements an ordered list of field definitions that is
 * appended to, searched by name and compared. Add does not look for a name already present, so a
 * lookup returns the first of several matches.
 */
#include "platform/Field.h"

#include "platform/internal/Text.h"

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
  // Reached only by a value outside the enumerators.
  return "Unknown";
}

void TFieldDefs::Add(std::string name, TFieldType type, int size, int scale) {
  FItems.push_back(TFieldDef{std::move(name), type, size, scale});
}

void TFieldDefs::Add(TFieldDef def) { FItems.push_back(std::move(def)); }

int TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (internal::SameTextAscii(FItems[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

// Order counts: the same definitions in another sequence are unequal. Names must match exactly
// here, whereas IndexOf compares them with SameTextAscii.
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

}  // namespace zk
