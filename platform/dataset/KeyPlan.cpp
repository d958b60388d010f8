/*
 * Packs the leading index columns of a row into one 64-bit number whose order matches the index
 * order. MakePlan turns column statistics into one mixed-radix digit per column, stopping at the
 * first column that does not fit, then computes the weights and row keys. Rows and search probes
 * share the same Plan and Weights, so a new plan makes older keys meaningless. KeyNewRow keys an
 * added row and may trigger such a new plan.
 */
#include <atomic>

#include "platform/ParallelFor.h"
#include "platform/dataset/DataSetImpl.h"

// Packed index keys: the plan that maps the leading index fields to one order-preserving key
// per row, and the keys of rows and probes under it.

namespace zk {

bool TClientDataSet::TImpl::AddDigits(const TPlanColumn& pc, std::vector<uint64_t>& keys, size_t begin, size_t end) const {
  const bool anyDeleted = Store.Live() != Store.Rows();
  return DigitPass(
      pc, end - begin,
      [&](size_t i) {
        const auto r = static_cast<uint32_t>(begin + i);
        return anyDeleted && Store.IsDeleted(r) ? kNoRow : r;
      },
      [&](size_t, uint32_t r) -> uint64_t& { return keys[r]; });
}

// Keys land in the order of ids, not by row number. Each piece clears and fills just its own slice
// of out.
void TClientDataSet::TImpl::KeysOfIds(const uint32_t* ids, size_t n, uint64_t* out) const {
  internal::ParallelFor(n, GrainOf(Store.Rows()), [&](size_t begin, size_t end) {
    std::fill(out + begin, out + end, 0);
    for (const TPlanColumn& pc : Plan)
      DigitPass(pc, end - begin, [&](size_t i) { return ids[begin + i]; },
                [&](size_t i, uint32_t) -> uint64_t& { return out[begin + i]; });
  });
}

// Turns the probe's leading cells into a half-open key range [Lo, Hi). With radices 10, 100 and 5,
// digits 3 and 42 give key 342 and Exact 2; Weights[2] is 5, so the range is 1710 to 1715 and
// spans the whole third column. Lo and Hi are left untouched when Exact is 0.
void TClientDataSet::TImpl::PackProbe(TProbe& p) const {
  p.Exact = 0;
  uint64_t key = 0;
  const size_t n = std::min(p.Cells.size(), Plan.size());
  for (size_t i = 0; i < n; ++i) {
    uint64_t d;
    if (!Digit(Plan[i], internal::ViewOf(p.Cells[i]), d)) break;
    key = key * Plan[i].Radix + d;
    p.Exact = i + 1;
  }
  if (p.Exact > 0) {
    p.Lo = key * Weights[p.Exact];
    p.Hi = (key + 1) * Weights[p.Exact];
  }
}

std::vector<uint64_t> TClientDataSet::TImpl::MakePlan() {
  Plan.clear();
  PlannedLive = Store.Live();
  const internal::TLocaleData& locale = internal::UserLocale();
  uint64_t total = 1;
  std::vector<TPlanColumn> plan;
  for (size_t i = 0; i < IndexCols.size(); ++i) {
    FreshenStats(static_cast<size_t>(IndexCols[i]));
    const internal::TColumnStats& st = Stats[static_cast<size_t>(IndexCols[i])];
    TPlanColumn pc;
    pc.Col = static_cast<size_t>(IndexCols[i]);
    pc.Kind = Kinds[pc.Col];
    pc.Nullable = st.AnyNull;
    uint64_t values = 0;
    if (!st.AnyValue) {
      pc.Mode = pc.Kind == internal::TCompareKind::kText ? TPlanColumn::kText : TPlanColumn::kRange;
      pc.Class = 3;
    } else if (pc.Kind == internal::TCompareKind::kText) {
      // Leaving the loop, rather than skipping the column, keeps the plan a prefix of the index; a
      // later column may only break ties of those before it.
      if (!st.TextOk || !locale.AsciiFastPath) break;
      pc.Mode = TPlanColumn::kText;
      pc.Class = st.Class;
      pc.Reference = st.Reference;
      values = 1;
      // A recorded text equals Reference wherever Lo == Hi == its byte.
      bool fits = true;
      for (size_t p = 0; p < st.Reference.size() && fits; ++p) {
        const uint8_t ref = static_cast<uint8_t>(st.Reference[p]);
        const uint8_t lo = std::min(st.Lo[p], ref), hi = std::max(st.Hi[p], ref);
        if (lo == hi) continue;
        pc.Positions.push_back(p);
        pc.Lo.push_back(lo);
        pc.Hi.push_back(hi);
        // Just the varying bytes count: for codes A10 to A99 the A is constant, and the ranges 1-9
        // and 0-9 give 9 * 10 = 90 values.
        fits = !__builtin_mul_overflow(values, static_cast<uint64_t>(hi - lo) + 1, &values);
      }
      if (!fits) break;
      const size_t words = (pc.Reference.size() + 7) / 8;
      std::vector<uint8_t> ref(words * 8, 0), mask(words * 8, 0);
      std::copy(pc.Reference.begin(), pc.Reference.end(), ref.begin());
      std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(pc.Reference.size()), 0xFF);
      for (size_t p : pc.Positions) mask[p] = 0;
      pc.RefWords.resize(words);
      pc.ConstMask.resize(words);
      std::memcpy(pc.RefWords.data(), ref.data(), words * 8);
      std::memcpy(pc.ConstMask.data(), mask.data(), words * 8);
    } else if (pc.Kind == internal::TCompareKind::kInt || st.Integral) {
      pc.Mode = TPlanColumn::kRange;
      pc.Min = st.Min;
      pc.Max = st.Max;
      // Unsigned, since a signed subtraction could overflow; a range of -5 to 10 gives span 15 and
      // 16 values.
      const uint64_t span = static_cast<uint64_t>(st.Max) - static_cast<uint64_t>(st.Min);
      if (span >= (uint64_t{1} << 62)) break;
      values = span + 1;
    } else {
      pc.Mode = TPlanColumn::kBits;
      // Bits that differ between values: with And 1000 and Or 1011 the mask is 0011, so two bits
      // give four values.
      pc.Mask = st.Or ^ st.And;
      pc.Fixed = st.And & ~pc.Mask;
      const int width = std::popcount(pc.Mask);
      if (width > 62) break;
      values = uint64_t{1} << width;
      // Collects runs from the highest bit down, in order of significance: mask 1101 gives (2, 2),
      // then (0, 1).
      for (int bit = 63; bit >= 0;) {
        if (((pc.Mask >> bit) & 1) == 0) {
          --bit;
          continue;
        }
        int low = bit;
        while (low > 0 && ((pc.Mask >> (low - 1)) & 1)) --low;
        pc.Runs.emplace_back(low, bit - low + 1);
        bit = low - 1;
      }
    }
    pc.Radix = values + (pc.Nullable ? 1 : 0);
    uint64_t next;
    // The limit keeps packed keys below 2^63, leaving their top bit clear.
    if (__builtin_mul_overflow(total, pc.Radix, &next) || next > (uint64_t{1} << 63)) break;
    total = next;
    plan.push_back(std::move(pc));
  }
  Plan = std::move(plan);
  Weights.assign(Plan.size() + 1, 1);
  for (size_t j = Plan.size(); j-- > 0;) Weights[j] = Weights[j + 1] * Plan[j].Radix;
  // A range packed under the old weights would not match the new keys.
  if (Range) PackProbe(*Range);
  std::vector<uint64_t> keys(Store.Rows(), kInexact);
  if (!Plan.empty()) {
    std::fill(keys.begin(), keys.end(), 0);
    // By pieces of rows (one when the rows are few), every plan column over a piece.
    std::atomic<bool> exact{true};
    internal::ParallelFor(Store.Rows(), GrainOf(Store.Rows()), [&](size_t begin, size_t end) {
      for (const TPlanColumn& pc : Plan)
        if (!AddDigits(pc, keys, begin, end)) return exact.store(false);
    });
    const bool allExact = exact.load();
    // Deleted rows were skipped and still hold 0, which is also a valid key.
    for (uint32_t r = 0; r < Store.Rows(); ++r)
      if (Store.IsDeleted(r)) keys[r] = kInexact;
    // The statistics cover every value written, so every live row fits; should one not,
    // the plan is dropped rather than trusted by the index build.
    if (!allExact) {
      Plan.clear();
      Weights.assign(1, 1);
      if (Range) PackProbe(*Range);
      std::fill(keys.begin(), keys.end(), kInexact);
    }
  }
  Order.SetKeys(keys);
  return keys;
}

uint64_t TClientDataSet::TImpl::KeyNewRow(uint32_t row) {
  if (IndexCols.empty()) return kInexact;
  uint64_t key = Plan.empty() ? kInexact : RowKey(row);
  // Waits until live rows have doubled since the last plan, and number at least 64, so that a run
  // of rows outside the plan does not rebuild all keys each time: a plan made at 1000 rows waits
  // for 2000.
  if ((key & kInexact) && Store.Live() >= 2 * std::max<uint32_t>(PlannedLive, 32)) {
    MakePlan();
    key = Plan.empty() ? kInexact : RowKey(row);
  }
  return key;
}

}  // namespace zk
