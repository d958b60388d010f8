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


// The least and the greatest keyOf(v[i]) for i < n (REQUIRES n > 0).
template <class T, class KeyOf>
std::pair<uint64_t, uint64_t> KeyRange(const T* v, size_t n, KeyOf keyOf) {
  const size_t grain = internal::FixedPieceGrain(n);
  std::vector<std::pair<uint64_t, uint64_t>> parts((n + grain - 1) / grain, {~uint64_t{0}, 0});
  internal::ParallelFor(n, grain, [&](size_t begin, size_t end) {
    auto& [lo, hi] = parts[begin / grain];
    for (size_t i = begin; i < end; ++i) {
      const uint64_t k = keyOf(v[i]);
      lo = std::min(lo, k);
      hi = std::max(hi, k);
    }
  });
  std::pair<uint64_t, uint64_t> range = parts[0];
  for (const auto& [lo, hi] : parts) {
    range.first = std::min(range.first, lo);
    range.second = std::max(range.second, hi);
  }
  return range;
}

// Copies src[0..n) into dst[0..n) grouped by bucketOf(element) (< buckets), keeping the order
// of the elements within a bucket; returns where each bucket starts in dst, and n after the
// last. Each piece counts and places its own elements; a bucket takes the pieces' elements in
// piece order, so the result is that of one pass.
template <class T, class BucketOf>
std::vector<uint32_t> StableScatter(const T* src, T* dst, size_t n, size_t buckets,
                                    BucketOf bucketOf) {
  const size_t grain = internal::FixedPieceGrain(n);
  const size_t pieces = n == 0 ? 0 : (n + grain - 1) / grain;
  std::vector<uint32_t> next(pieces * buckets, 0);  // next[piece * buckets + bucket]
  internal::ParallelFor(n, grain, [&](size_t begin, size_t end) {
    uint32_t* count = next.data() + begin / grain * buckets;
    for (size_t i = begin; i < end; ++i) ++count[bucketOf(src[i])];
  });
  std::vector<uint32_t> starts(buckets + 1);
  uint32_t at = 0;
  for (size_t b = 0; b < buckets; ++b) {
    starts[b] = at;
    for (size_t p = 0; p < pieces; ++p) {
      const uint32_t count = next[p * buckets + b];
      next[p * buckets + b] = at;
      at += count;
    }
  }
  starts[buckets] = at;
  internal::ParallelFor(n, grain, [&](size_t begin, size_t end) {
    uint32_t* place = next.data() + begin / grain * buckets;
    for (size_t i = begin; i < end; ++i) dst[place[bucketOf(src[i])]++] = src[i];
  });
  return starts;
}

// Sorts [first, last) stably by less: by insertion when the run is short (the runs a radix
// sort leaves hold a few elements, and a library stable sort takes a buffer for each).
template <class T, class Less>
void StableSortRun(T* first, T* last, Less less) {
  if (last - first > 32) {
    std::stable_sort(first, last, less);
    return;
  }
  for (T* i = first + 1; i < last; ++i) {
    T x = *i;
    T* j = i;
    for (; j > first && less(x, *(j - 1)); --j) *j = *(j - 1);
    *j = x;
  }
}

// Sorts v by keyOf(element) (keys in [lo, hi]) in place, finishing each run of elements
// left in one bucket with sortRun(first, last). The range is split into buckets of about 16
// by its leading bits in two stable scatter passes (each into at most 2048 buckets, so that
// the writes stay in cache): linear for keys spread over their range. Below 4096 elements,
// or with a single key, sortRun sorts the whole. The first pass is split into pieces of
// elements, the second into pieces of the first pass's buckets; sortRun may run on helper
// threads, for runs that never overlap.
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
  // Every element is read into the scratch before the first write back into v.
  TScratch<T> tmp(n);
  const std::vector<uint32_t> outer = StableScatter(v.data(), tmp.get(), n, mask1 + 1, outerOf);
  const size_t buckets = mask1 + 1;
  internal::ParallelFor(buckets, std::max<size_t>(buckets / 64, 1), [&](size_t bBegin, size_t bEnd) {
    std::vector<uint32_t> inner(mask2 + 2);
    std::vector<uint32_t> fill(mask2 + 1);
    for (size_t b = bBegin; b < bEnd; ++b) {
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
  });
}


// Pairs (Key, Id) sorted by (Key, Id).
void SortKeyed(std::vector<TKeyed>& v) {
  if (v.empty()) return;
  const auto keyOf = [](const TKeyed& e) { return e.Key; };
  const auto [lo, hi] = KeyRange(v.data(), v.size(), keyOf);
  const auto less = [](const TKeyed& a, const TKeyed& b) {
    return a.Key < b.Key || (a.Key == b.Key && a.Id < b.Id);
  };
  // No two pairs are equal, so a stable sort gives what any sort gives.
  RadixSort(v, lo, hi, keyOf,
            [&](TKeyed* first, TKeyed* last) { StableSortRun(first, last, less); });
}


// `order` sorted by keys[id], stable: ids with equal keys keep their order in `order`. Sorts
// the ids given, so that no second array of them is alive beside the sort's scratch.
std::vector<uint32_t> StableSortByKey(std::vector<uint32_t> order,
                                      const std::vector<uint64_t>& keys) {
  std::vector<uint32_t> out = std::move(order);
  if (out.empty()) return out;
  const auto keyOf = [&keys](uint32_t id) { return keys[id]; };
  const auto [lo, hi] = KeyRange(out.data(), out.size(), keyOf);
  const auto byKey = [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; };
  RadixSort(out, lo, hi, keyOf,
            [&](uint32_t* first, uint32_t* last) { StableSortRun(first, last, byKey); });
  return out;
}



// Stable counting sort of `order` by rank[id] (ranks < distinct).
void SortByRank(std::vector<uint32_t>& order, std::vector<uint32_t>& scratch,
                       const std::vector<uint32_t>& rank, uint32_t distinct) {
  constexpr int kDigit = 11;
  constexpr uint32_t kDigitMask = (1u << kDigit) - 1;
  for (int shift = 0; shift < 32 && ((distinct - 1) >> shift) != 0; shift += kDigit) {
    StableScatter(order.data(), scratch.data(), order.size(), kDigitMask + 1,
                  [&](uint32_t id) { return (rank[id] >> shift) & kDigitMask; });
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
  // The keys of an order with no plan: every element inexact, compared by its cells.
  const auto noKeys = [](const uint32_t*, size_t n, uint64_t* out) { std::fill(out, out + n, kInexact); };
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
    Order.BuildByIds(ids, noKeys);
    return;
  }
  // Every index field's stats, those of fields the plan packs and those it ranks.
  FreshenStatsOf(IndexCols);
  std::vector<uint64_t> keys = MakePlan();
  const std::vector<uint32_t> ids = SortedLiveIds(keys);
  // The keys by row are let go before the tree is made and each key is computed again as
  // its row goes in, so that the ids and the tree are the only large arrays alive then.
  std::vector<uint64_t>().swap(keys);
  if (Plan.empty()) {
    Order.BuildByIds(ids, noKeys);
  } else {
    // A leaf's span of sorted positions at a time, a column at a time.
    Order.BuildByIds(ids, [this](const uint32_t* span, size_t n, uint64_t* out) {
      KeysOfIds(span, n, out);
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
      // Each id's rank is its own slot, so pieces of the ids run at once.
      internal::ParallelFor(ids.size(), internal::FixedPieceGrain(ids.size()), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
          const uint32_t id = ids[i];
          if (Store.IsNull(id, col)) {
            rank[id] = 0;
            continue;
          }
          const uint64_t bits = Store.Row(id)[col];
          const int64_t x = Kinds[col] == TCompareKind::kInt
                                ? static_cast<int64_t>(bits)
                                : static_cast<int64_t>(internal::BitsDouble(bits));
          rank[id] = static_cast<uint32_t>(x - st.Min) + 1;
        }
      });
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
