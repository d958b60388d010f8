/*
 * Packs the bound values of many executions into flat parallel arrays and compares them with
 * values requested later. Add appends one type byte and one 64-bit word per value, with string
 * bytes going to a shared pool; ValueAt reverses that encoding for Values and Matches, and Find
 * scans through Matches. An execution's end is not stored: it is the next one's start.
 */
#include "host/data/ahead/Plan.h"

#include <bit>

#include "host/data/zkSQL.h"

namespace zk {

namespace {
constexpr uint8_t kNotKept = 0xFF;  // an array among the values
}  // namespace

uint64_t PoolText(std::string& pool, std::string_view text) {
  // The offset is taken before the append: with 5 bytes pooled, "abc" gives 5 in the high half and
  // 3 in the low half.
  const uint64_t bits = (static_cast<uint64_t>(pool.size()) << 32) | text.size();
  pool += text;
  return bits;
}

// The view points into `pool`, so a later append may invalidate it.
std::string_view PooledText(const std::string& pool, uint64_t bits) {
  return std::string_view(pool).substr(bits >> 32, bits & 0xFFFFFFFF);
}

void TzkPlan::Reserve(size_t executions, size_t valuesEach) {
  FStarts.reserve(executions);
  FTypes.reserve(executions * valuesEach);
  FBits.reserve(executions * valuesEach);
}

void TzkPlan::Add(const Variant& values) {
  // Recorded before any value is pushed, so an execution without values still gets an entry, with
  // an empty range.
  FStarts.push_back(static_cast<uint32_t>(FTypes.size()));
  for (const Variant& v : BoundValues(values)) {
    uint64_t bits = 0;
    uint8_t type = static_cast<uint8_t>(v.VarType());
    switch (v.VarType()) {
      case TVarType::varBoolean:
        bits = v.AsBoolean() ? 1 : 0;
        break;
      case TVarType::varInteger:
        bits = static_cast<uint64_t>(v.AsInt64());
        break;
      case TVarType::varDouble:
        bits = std::bit_cast<uint64_t>(v.AsDouble());
        break;
      case TVarType::varCurrency:
        bits = static_cast<uint64_t>(v.AsCurrency().Units);
        break;
      case TVarType::varDate:
        bits = std::bit_cast<uint64_t>(v.AsDateTime().Value);
        break;
      case TVarType::varString:
        bits = PoolText(FTexts, v.AsString());
        break;
      case TVarType::varArray:
        // The slot is still pushed, which keeps the count and the positions of the other values
        // right.
        type = kNotKept;
        break;
      default:  // empty and null: the type says it all
        break;
    }
    FTypes.push_back(type);
    FBits.push_back(bits);
  }
}

Variant TzkPlan::ValueAt(size_t k) const {
  const uint64_t bits = FBits[k];
  const double d = std::bit_cast<double>(bits);
  switch (static_cast<TVarType>(FTypes[k])) {
    case TVarType::varNull:
      return Variant::Null();
    case TVarType::varBoolean:
      return Variant(bits != 0);
    case TVarType::varInteger:
      return Variant(static_cast<long long>(bits));
    case TVarType::varDouble:
      return Variant(d);
    case TVarType::varCurrency:
      return Variant(Currency::FromUnits(static_cast<int64_t>(bits)));
    case TVarType::varDate:
      return Variant(TDateTime{d});
    case TVarType::varString:
      return Variant(PooledText(FTexts, bits));
    default:
      return Variant();
  }
}

std::vector<Variant> TzkPlan::Values(size_t i) const {
  // The last execution has no successor and runs to the end: starts {0, 2} with 5 values give
  // ranges 0-1 and 2-4.
  const size_t end = i + 1 < FStarts.size() ? FStarts[i + 1] : FTypes.size();
  std::vector<Variant> values;
  for (size_t k = FStarts[i]; k < end; ++k) values.push_back(ValueAt(k));
  return values;
}

bool TzkPlan::Matches(size_t i, const std::vector<Variant>& values) const {
  const size_t begin = FStarts[i];
  const size_t end = i + 1 < FStarts.size() ? FStarts[i + 1] : FTypes.size();
  if (end - begin != values.size()) return false;
  for (size_t k = begin; k < end; ++k) {
    if (FTypes[k] == kNotKept || !(ValueAt(k) == values[k - begin])) return false;
  }
  return true;
}

size_t TzkPlan::Find(size_t from, const std::vector<Variant>& values, size_t skip) const {
  // `skip` is inclusive: from 3 with skip 2, executions 3, 4 and 5 are tried. Subtracting, rather
  // than adding skip to from, cannot overflow for a huge skip.
  for (size_t at = from; at < Size() && at - from <= skip; ++at) {
    if (Matches(at, values)) return at;
  }
  return Size();
}

}  // namespace zk
