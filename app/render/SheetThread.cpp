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
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  FThread.reset();  // waits for the thread
}

void TSheetThread::Begin(const std::vector<TSheetColumn>& columns) {
  // The thread has nothing to do before the first batch, so the sink is the caller's alone.
  FSink.Begin(columns);
}

void TSheetThread::RaiseFailure() {
  if (FFailureRaised) return;
  FFailureRaised = true;
  std::rethrow_exception(FFailure);
}

void TSheetThread::Rows(const TSheetBatch& batch) {
  std::unique_ptr<TSheetBatch> copy;
  {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FInFlight < kBatches || FFailure; });
    if (FFailure) {
      RaiseFailure();
      return;  // the sink takes no more
    }
    if (!FFree.empty()) {
      copy = std::move(FFree.back());
      FFree.pop_back();
    }
  }
  if (copy) {
    *copy = batch;  // reuses the copy's storage
  } else {
    copy = std::make_unique<TSheetBatch>(batch);
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    FReady.push_back(std::move(copy));
    ++FInFlight;
  }
  FChanged.notify_all();
}

void TSheetThread::End() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FClosed = true;
  }
  FChanged.notify_all();
  FThread->Join();  // after the last batch and the sink's End
  if (FFailure) RaiseFailure();
}

void TSheetThread::Run() {
  try {
    while (true) {
      std::unique_ptr<TSheetBatch> batch;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [this] { return FStop || FClosed || !FReady.empty(); });
        if (FStop) return;
        if (FReady.empty()) break;  // closed, and every batch written
        batch = std::move(FReady.front());
        FReady.pop_front();
      }
      FSink.Rows(*batch);
      batch->Clear();
      {
        std::lock_guard<std::mutex> lock(FLock);
        FFree.push_back(std::move(batch));
        --FInFlight;
      }
      FChanged.notify_all();
    }
    FSink.End();
  } catch (...) {
    std::lock_guard<std::mutex> lock(FLock);
    FFailure = std::current_exception();
  }
  FChanged.notify_all();
}

}  // namespace zk
