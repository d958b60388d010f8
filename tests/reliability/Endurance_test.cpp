// A thousand report runs in one process, every model in both directions, each on its own
// report object: every run prints what the first run of its kind printed, and memory stays
// flat (nothing accumulates from run to run).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/report/zkrwBaseDll.h"
#include "platform/Locale.h"
#include "tests/reliability/InProcessHost.h"
#include "tests/support/HeapCounter.h"
#include "tests/support/Process.h"

namespace zk::reliability {
namespace {

constexpr int kRuns = 1000;
constexpr int kWindow = 100;

TEST(EnduranceTest, AThousandRunsPrintTheSameInFlatMemory) {
  SetUserLocale("pt_BR");
  TFixtureDatabase db("endurance", 40);
  TInProcessHost host(db.Path());

  struct TKind {
    std::string Model, Tipo;
    std::unique_ptr<TzkrwReport> Report;
    std::vector<std::string> First;
  };
  std::vector<TKind> kinds;
  for (const char* model : {"1", "2", "3"}) {
    for (const char* tipo : {"Sai", "Ent"}) {
      kinds.push_back({model, tipo, host.PrepareReport(model, tipo), {}});
    }
  }

  std::vector<size_t> resident(kRuns), heap(kRuns);
  int different = 0;
  for (int run = 0; run < kRuns; ++run) {
    TKind& kind = kinds[static_cast<size_t>(run) % kinds.size()];
    const TRunRecord record = host.Run(*kind.Report);
    ASSERT_FALSE(record.ErrorType.has_value()) << "run " << run + 1 << " (model " << kind.Model
                                               << " " << kind.Tipo << "): " << record.ErrorMessage;
    if (kind.First.empty()) {
      ASSERT_FALSE(record.Lines.empty());
      kind.First = record.Lines;
    } else if (record.Lines != kind.First) {
      ADD_FAILURE() << "run " << run + 1 << " (model " << kind.Model << " " << kind.Tipo
                    << ") printed otherwise than the first";
      if (++different > 5) break;
    }
    ASSERT_EQ(TzkrwBaseDll::LiveInstances(), 0);
    resident[static_cast<size_t>(run)] = test::ResidentBytes();
    heap[static_cast<size_t>(run)] = test::LiveHeapBytes();
  }

  auto peak = [](const std::vector<size_t>& v, int from) {
    return *std::max_element(v.begin() + from, v.begin() + from + kWindow);
  };
  const size_t residentFirst = peak(resident, 0), residentLast = peak(resident, kRuns - kWindow);
  const size_t heapFirst = peak(heap, 0), heapLast = peak(heap, kRuns - kWindow);
  std::printf(
      "%d runs: peak resident memory %.1f KiB in the first %d runs, %.1f KiB in the last %d; "
      "peak heap in use %.1f KiB and %.1f KiB\n",
      kRuns, residentFirst / 1024.0, kWindow, residentLast / 1024.0, kWindow, heapFirst / 1024.0,
      heapLast / 1024.0);
  // A run that kept even one block would add it nine hundred times between the windows; the
  // slack is for the few blocks whose size varies with the moment of measuring.
  EXPECT_LE(heapLast, heapFirst + 4 * 1024);
#if !defined(__SANITIZE_ADDRESS__)
  // Under the address sanitizer freed memory is held in quarantine, so resident memory grows
  // by design there; its heap figure above counts live blocks only.
  EXPECT_LE(residentLast, residentFirst + 256 * 1024);
#endif
}

}  // namespace
}  // namespace zk::reliability
