#include "app/render/SheetThread.h"

#include "platform/Parallel.h"

namespace zk {

TSheetThread::TSheetThread(TSheetSink& sink) : FSink(sink) {
  FThread = std::make_unique<THelperThread>([this](bool onHelper) {
    if (onHelper) Run();
  });
}

bool TSheetThread::Threaded() const { return FThread->OnHelper(); }

TSheetThread::~TSheetThread() {
  FBatches.Stop();
  FThread.reset();  // waits for the thread
}

void TSheetThread::Begin(const std::vector<TSheetColumn>& columns) {
  // The thread has nothing to do before the first batch, so the sink is the caller's alone.
  FSink.Begin(columns);
}

void TSheetThread::Rows(const TSheetBatch& batch) {
  // Waits while the thread is behind.
  std::unique_ptr<TSheetBatch> copy =
      FBatches.Acquire([&] { return std::make_unique<TSheetBatch>(batch.Columns()); });
  if (!copy) {
    FBatches.RaiseFailure();
    return;  // the sink takes no more
  }
  *copy = batch;  // reuses the copy's storage
  FBatches.Put(std::move(copy));
}

void TSheetThread::End() {
  FBatches.Close();
  FThread->Join();  // after the last batch and the sink's End
  FBatches.RaiseFailure();
}

void TSheetThread::Run() {
  try {
    while (std::unique_ptr<TSheetBatch> batch = FBatches.Take()) {
      FSink.Rows(*batch);
      batch->Clear();
      FBatches.GiveBack(std::move(batch));
    }
    if (!FBatches.Stopped()) FSink.End();  // closed, and every batch written
  } catch (...) {
    FBatches.Fail(std::current_exception());
  }
}

}  // namespace zk
