#pragma once

// Runs a sheet sink on a helper thread (platform/Parallel.h): the report goes on with the next
// lines while the sink writes the rows of the last ones (a workbook's cells cost about as much
// as the report itself). Where the policy gives no helper, Threaded() is false and the sink is
// to be called directly instead. Begin runs on the caller's thread, before any row; Rows copies the batch and hands
// the copy to the thread, waiting while the thread is a few batches behind, so memory stays
// bounded; End returns when the sink has seen every row and ended.
//
// A sink that throws stops the thread; the failure is raised again, as it was, by the next
// Rows or by End. Destroying the object first stops the thread, so the sink may be destroyed
// right after it, also when the run failed.

#include <memory>
#include <vector>

#include "app/render/SheetSink.h"
#include "platform/HandOver.h"

namespace zk {

class THelperThread;

class TSheetThread final : public TSheetSink {
 public:
  explicit TSheetThread(TSheetSink& sink);
  ~TSheetThread() override;
  TSheetThread(const TSheetThread&) = delete;
  TSheetThread& operator=(const TSheetThread&) = delete;

  void Begin(const std::vector<TSheetColumn>& columns) override;
  void Rows(const TSheetBatch& batch) override;
  void End() override;

  // Whether the sink runs on a helper thread; when not, nothing may be handed to this object.
  bool Threaded() const;

 private:
  void Run();

  // Batches handed over and not yet written, the one being copied included.
  static constexpr size_t kBatches = 4;

  TSheetSink& FSink;
  THandOver<TSheetBatch> FBatches{{.Out = kBatches}};
  std::unique_ptr<THelperThread> FThread;
};

}  // namespace zk
