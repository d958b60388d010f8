#include <algorithm>
#include <cmath>

#include "platform/ParallelFor.h"
#include "platform/dataset/DataSetImpl.h"
#include "platform/dataset/HugeAlloc.h"

// The order: the index build (the live rows sorted by the index fields, ties in arrival order)
// and the tree made from it.

namespace zk {
namespace {

using internal::TCompareKind;
using internal::TKeyed;

// An uninitialised scratch array of a sort. A large one is mapped on its own and unmapped
// when the sort ends, so that the memory of one rebuild goes back to the system instead of
// staying in the heap after it.
template <class T>
class TScratch {
 public:
  explicit TScratch(size_t n) : FN(n), FP(internal::THugeAlloc<T>().allocate(n == 0 ? 1 : n)) {}
  ~TScratch() { internal::THugeAlloc<T>().deallocate(FP, FN == 0 ? 1 : FN); }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  T& operator[](size_t i) { return FP[i]; }
  T* get() { return FP; }

 private:
  size_t FN;
  T* FP;
};


// Sorts v by keyOf(element) (keys in [lo, hi]) in place, finishing each run of elements
// left in one bucket with sortRun(first, last). The range is split into buckets of about 16
// by its leading bits in two stable scatter passes (each into at most 2048 buckets, so that
// the writes stay in cache): linear for keys spread over their range. Below 4096 elements,
// or with a single key, sortRun sorts the whole.
template <class T, class KeyOf, class SortRun>
void RadixSort(std::vector<T>& v, uint64_t lo, uint64_t hi, KeyOf keyOf, SortRun sortRun) {
  const size_t n = v.size();
  const int width = std::bit_width(hi - lo);
  if (n < 4096 || width == 0) {
    sortRun(v.data(), v.data() + n);
    return;
  }
  const int bucketBits = std::min(width, static_cast<int>(std::bit_width(n / 16)));
  const int bits1 = (bucketBits + 1) / 2;
  const int shift1 = width - bits1;
  const int shift2 = width - bucketBits;
  const uint64_t mask1 = (uint64_t{1} << bits1) - 1;
  const uint64_t mask2 = (uint64_t{1} << (bucketBits - bits1)) - 1;
  const auto outerOf = [&](const T& e) { return ((keyOf(e) - lo) >> shift1) & mask1; };
  const auto innerOf = [&](const T& e) { return ((keyOf(e) - lo) >> shift2) & mask2; };
  std::vector<uint32_t> outer(mask1 + 2, 0);
  for (const T& e : v) ++outer[outerOf(e) + 1];
  for (size_t i = 1; i < outer.size(); ++i) outer[i] += outer[i - 1];
  // Every element is read into the scratch before the first write back into v.
  TScratch<T> tmp(n);
  {
    std::vector<uint32_t> fill(outer.begin(), outer.end() - 1);
    for (const T& e : v) tmp[fill[outerOf(e)]++] = e;
  }
  std::vector<uint32_t> inner(mask2 + 2);
  std::vector<uint32_t> fill(mask2 + 1);
  for (size_t b = 0; b + 1 < outer.size(); ++b) {
    const size_t first = outer[b], count = outer[b + 1] - outer[b];
    const T* src = tmp.get() + first;
    T* dst = v.data() + first;
    if (count <= 32) {
      std::copy(src, src + count, dst);
      sortRun(dst, dst + count);
      continue;
    }
    std::fill(inner.begin(), inner.end(), 0);
    for (size_t i = 0; i < count; ++i) ++inner[innerOf(src[i]) + 1];
    for (size_t i = 1; i < inner.size(); ++i) inner[i] += inner[i - 1];
    std::copy(inner.begin(), inner.end() - 1, fill.begin());
    for (size_t i = 0; i < count; ++i) dst[fill[innerOf(src[i])]++] = src[i];
    for (size_t k = 0; k + 1 < inner.size(); ++k)
      if (inner[k + 1] - inner[k] > 1) sortRun(dst + inner[k], dst + inner[k + 1]);
  }
}


// Pairs (Key, Id) sorted by (Key, Id).
void SortKeyed(std::vector<TKeyed>& v) {
  if (v.empty()) return;
  uint64_t lo = ~uint64_t{0}, hi = 0;
  for (const auto& e : v) {
    lo = std::min(lo, e.Key);
    hi = std::max(hi, e.Key);
  }
  const auto less = [](const TKeyed& a, const TKeyed& b) {
    return a.Key < b.Key || (a.Key == b.Key && a.Id < b.Id);
  };
  RadixSort(v, lo, hi, [](const TKeyed& e) { return e.Key; },
            [&](TKeyed* first, TKeyed* last) { std::sort(first, last, less); });
}


// `order` sorted by keys[id], stable: ids with equal keys keep their order in `order`. Sorts
// the ids given, so that no second array of them is alive beside the sort's scratch.
std::vector<uint32_t> StableSortByKey(std::vector<uint32_t> order,
                                      const std::vector<uint64_t>& keys) {
  std::vector<uint32_t> out = std::move(order);
  if (out.empty()) return out;
  uint64_t lo = ~uint64_t{0}, hi = 0;
  for (uint32_t id : out) {
    lo = std::min(lo, keys[id]);
    hi = std::max(hi, keys[id]);
  }
  const auto byKey = [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; };
  RadixSort(out, lo, hi, [&keys](uint32_t id) { return keys[id]; },
            [&](uint32_t* first, uint32_t* last) { std::stable_sort(first, last, byKey); });
  return out;
}



// Stable counting sort of `order` by rank[id] (ranks < distinct).
void SortByRank(std::vector<uint32_t>& order, std::vector<uint32_t>& scratch,
                       const std::vector<uint32_t>& rank, uint32_t distinct) {
  constexpr int kDigit = 11;
  constexpr uint32_t kDigitMask = (1u << kDigit) - 1;
  std::vector<uint32_t> count(kDigitMask + 2);
  for (int shift = 0; shift < 32 && ((distinct - 1) >> shift) != 0; shift += kDigit) {
    std::fill(count.begin(), count.end(), 0);
    for (uint32_t id : order) ++count[((rank[id] >> shift) & kDigitMask) + 1];
    for (size_t i = 1; i < count.size(); ++i) count[i] += count[i - 1];
    for (uint32_t id : order) scratch[count[(rank[id] >> shift) & kDigitMask]++] = id;
    order.swap(scratch);
  }
}


}  // namespace

void TClientDataSet::TImpl::ResetOrder() {
  ++Version;
  Order.Clear();
  Cur = Order.End();
  Eof = true;
  DropRange();
}

void TClientDataSet::TImpl::DropRange() {
  if (!Range) return;
  std::swap(SpareRange, *Range);
  Range.reset();
}

void TClientDataSet::TImpl::BuildPendingOrder() {
  try {
    RebuildOrder();
  } catch (...) {
    ClearRows();  // the order could not be made: an empty dataset rather than a torn one
    throw;
  }
  Cur = CachedBegin();
  Eof = !HasCurrent();
}

void TClientDataSet::TImpl::RebuildOrder() {
  ResetOrder();
  OrderPending = false;
  if (IndexCols.empty()) {
    // Arrival order: no plan, no keys to compute, nothing to sort.
    Plan.clear();
    Weights.assign(1, 1);
    PlannedLive = Store.Live();
    if (Store.Live() == 0) return;
    if (Store.Live() == Store.Rows()) {
      Order.BuildSequence(Store.Rows(), kInexact);
      return;
    }
    std::vector<uint32_t> ids;
    ids.reserve(Store.Live());
    for (uint32_t r = 0; r < Store.Rows(); ++r)
      if (!Store.IsDeleted(r)) ids.push_back(r);
    Order.BuildByIds(ids, [](size_t) { return kInexact; });
    return;
  }
  // Every index field's stats, those of fields the plan packs and those it ranks: a field
  // per piece when the rows are many.
  const bool many = Store.Rows() >= kParallelRows;
  internal::ParallelFor(IndexCols.size(), many ? 1 : IndexCols.size(),
                        [&](size_t begin, size_t end) {
                          for (size_t i = begin; i < end; ++i)
                            FreshenStats(static_cast<size_t>(IndexCols[i]));
                        });
  std::vector<uint64_t> keys = MakePlan();
  const std::vector<uint32_t> ids = SortedLiveIds(keys);
  // The keys by row are let go before the tree is made and each key is computed again as
  // its row goes in, so that the ids and the tree are the only large arrays alive then.
  std::vector<uint64_t>().swap(keys);
  if (Plan.empty()) {
    Order.BuildByIds(ids, [](size_t) { return kInexact; });
  } else {
    // In blocks of sorted positions, a column at a time.
    constexpr size_t kBlock = 16384;
    std::vector<uint64_t> block(std::min(kBlock, ids.size()));
    size_t blockStart = 0, blockEnd = 0;
    Order.BuildByIds(ids, [&](size_t i) {
      if (i >= blockEnd) {
        blockStart = i;
        blockEnd = std::min(i + kBlock, ids.size());
        KeysOfIds(ids.data() + blockStart, blockEnd - blockStart, block.data());
      }
      return block[i - blockStart];
    });
  }
}

void TClientDataSet::TImpl::ReclaimIfMostlyDeleted() {
  const uint32_t dead = Store.Rows() - Store.Live();
  if (dead < 4096 || dead < Store.Live()) return;
  const internal::TRowStore::TKeptRows kept = Store.ReclaimDeleted(IsText);
  Order.Renumber([&kept](uint32_t id) { return kept.NewId(id); });
}

std::vector<uint32_t> TClientDataSet::TImpl::SortedLiveIds(const std::vector<uint64_t>& keys) const {
  std::vector<uint32_t> ids;
  ids.reserve(Store.Live());
  for (uint32_t r = 0; r < Store.Rows(); ++r)
    if (!Store.IsDeleted(r)) ids.push_back(r);
  if (IndexCols.empty() || ids.size() < 2) return ids;
  const internal::TLocaleData& locale = internal::UserLocale();
  if (ids.size() < 4096) {
    std::sort(ids.begin(), ids.end(),
              [&](uint32_t a, uint32_t b) { return CompareRows(a, keys[a], b, keys[b], locale) < 0; });
    return ids;
  }
  if (Plan.size() == IndexCols.size()) {
    // Every field packed: the key alone orders, ties by row id (the ids are increasing).
    return StableSortByKey(std::move(ids), keys);
  }
  // The order starts as the live ids, which the ranking only needs as a set.
  std::vector<uint32_t> order = std::move(ids);
  {
    // The fields after the packed ones first, from the last (least significant).
    std::vector<uint32_t> rank(Store.Rows());
    std::vector<uint32_t> scratch(order.size());
    for (size_t i = IndexCols.size(); i-- > Plan.size();) {
      uint32_t distinct = ColumnRanks(static_cast<size_t>(IndexCols[i]), order, rank, locale);
      if (distinct > 1) SortByRank(order, scratch, rank, distinct);
    }
  }
  if (!Plan.empty()) {
    // The packed leading fields last: a stable sort of the order so far by the keys, done
    // on the ids themselves (no array of pairs), so that beside the keys by row id only
    // the ids and the sort's scratch are alive.
    return StableSortByKey(std::move(order), keys);
  }
  return order;
}

uint32_t TClientDataSet::TImpl::ColumnRanks(size_t col, const std::vector<uint32_t>& ids, std::vector<uint32_t>& rank,
                     const internal::TLocaleData& locale) const {
  if (Kinds[col] != TCompareKind::kText) {
    // Integers (or integral doubles: dates) within a small range rank by their distance
    // from the least, with no sort and no array of pairs; ranks need not be dense.
    const TColumnStats& st = Stats[col];
    const bool integers = Kinds[col] == TCompareKind::kInt || st.Integral;
    if (!st.Stale && st.AnyValue && integers &&
        static_cast<uint64_t>(st.Max) - static_cast<uint64_t>(st.Min) < (uint64_t{1} << 22)) {
      for (uint32_t id : ids) {
        if (Store.IsNull(id, col)) {
          rank[id] = 0;
          continue;
        }
        const uint64_t bits = Store.Row(id)[col];
        const int64_t x = Kinds[col] == TCompareKind::kInt ? static_cast<int64_t>(bits)
                                                           : static_cast<int64_t>(internal::BitsDouble(bits));
        rank[id] = static_cast<uint32_t>(x - st.Min) + 1;
      }
      return static_cast<uint32_t>(static_cast<uint64_t>(st.Max) - static_cast<uint64_t>(st.Min)) + 2;
    }
  }
  std::vector<TKeyed> keyed;
  keyed.reserve(ids.size());
  if (Kinds[col] != TCompareKind::kText) {
    for (uint32_t id : ids) {
      if (Store.IsNull(id, col)) {
        rank[id] = 0;
      } else {
        keyed.push_back(TKeyed{internal::NumericKey(Kinds[col], Store.Row(id)[col]), id});
      }
    }
  } else if (!TextKeys(col, ids, rank, keyed, locale)) {
    return GeneralTextRanks(col, ids, rank, locale);
  }
  SortKeyed(keyed);
  uint32_t r = 0;
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i].Key != keyed[i - 1].Key) ++r;
    rank[keyed[i].Id] = r;
  }
  return r + 1;
}

bool TClientDataSet::TImpl::TextKeys(size_t col, const std::vector<uint32_t>& ids, std::vector<uint32_t>& rank,
              std::vector<TKeyed>& keyed, const internal::TLocaleData& locale) const {
  if (!locale.AsciiFastPath) return false;
  uint8_t common = 3;
  size_t maxLen = 0;
  std::string_view first;
  bool haveFirst = false;
  for (uint32_t id : ids) {
    if (Store.IsNull(id, col)) continue;
    const uint64_t& cell = Store.Row(id)[col];
    common &= internal::TRowStore::ClassOf(cell);
    if (common == 0) return false;
    std::string_view t = Store.TextOf(cell);
    maxLen = std::max(maxLen, t.size());
    if (!haveFirst) {
      first = t;
      haveFirst = true;
    }
  }
  if (maxLen > 256) return false;
  std::vector<bool> varies(maxLen, false);
  auto at = [](std::string_view t, size_t p) -> unsigned char {
    return p < t.size() ? static_cast<unsigned char>(t[p]) : 0;
  };
  for (uint32_t id : ids) {
    if (Store.IsNull(id, col)) continue;
    std::string_view t = Store.TextOf(Store.Row(id)[col]);
    for (size_t p = 0; p < maxLen; ++p)
      if (at(t, p) != at(first, p)) varies[p] = true;
  }
  std::vector<size_t> positions;
  for (size_t p = 0; p < maxLen; ++p)
    if (varies[p]) positions.push_back(p);
  if (positions.size() > 8) return false;
  for (uint32_t id : ids) {
    if (Store.IsNull(id, col)) {
      rank[id] = 0;
      continue;
    }
    std::string_view t = Store.TextOf(Store.Row(id)[col]);
    uint64_t key = 0;
    for (size_t p : positions) key = (key << 8) | at(t, p);
    keyed.push_back(TKeyed{key, id});
  }
  return true;
}

uint32_t TClientDataSet::TImpl::GeneralTextRanks(size_t col, const std::vector<uint32_t>& ids, std::vector<uint32_t>& rank,
                          const internal::TLocaleData& locale) const {
  struct TEntry {
    std::string_view Text;
    uint8_t Class;
    uint32_t Id;
  };
  std::vector<TEntry> entries;
  entries.reserve(ids.size());
  for (uint32_t id : ids) {
    if (Store.IsNull(id, col)) {
      rank[id] = 0;
      continue;
    }
    const uint64_t& cell = Store.Row(id)[col];
    entries.push_back(TEntry{Store.TextOf(cell), internal::TRowStore::ClassOf(cell), id});
  }
  std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
    return internal::CompareCollated(locale, a.Text, a.Class, b.Text, b.Class) < 0;
  });
  uint32_t r = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].Text != entries[i - 1].Text) ++r;
    rank[entries[i].Id] = r;
  }
  return r + 1;
}

}  // namespace zk
