/*
 * Lets a renderer work on a helper thread while the report goes on printing. Events are copied
 * into the batch being filled, which the reporting thread alone touches; HandOver queues it under
 * FLock, and Run replays queued batches in order and gives them back emptied for reuse. When
 * Threaded() is false, calls go straight to the renderer. An exception from the renderer ends the
 * helper and is rethrown once to the reporting thread, by HandOver or Finished.
 */
#include "app/render/RenderThread.h"

namespace zk {

TRenderThread::TRenderThread(TzkReportObserver& renderer)
    : FRenderer(renderer), FFilling(std::make_unique<TBatch>()), FThread([this](bool onHelper) {
        if (onHelper) Run();
      }) {}

TRenderThread::~TRenderThread() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Run leaves at its next check of FStop, dropping batches still queued; one already being
    // replayed is completed first.
    FStop = true;
  }
  FChanged.notify_all();
  FThread.Join();
}

void TRenderThread::PageStarted(int page) {
  if (!Threaded()) return FRenderer.PageStarted(page);
  Add({TKind::PageStarted, page});
}

void TRenderThread::SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) {
  if (!Threaded()) return FRenderer.SectionPrinted(report, section);
  TBatch& batch = *FFilling;
  // One report pointer serves the whole batch, so its sections must come from one report. That
  // report and the item definitions are kept by pointer and must live until the batch is replayed;
  // the texts are copied.
  batch.Report = &report;
  TEvent event{TKind::Section,
               section.Section,
               section.Page,
               section.FirstLine,
               static_cast<uint32_t>(batch.Items.size()),
               static_cast<uint32_t>(section.Items.size())};
  for (const TzkPrintedItem& item : section.Items) {
    // Offsets, not pointers, because Bytes may move as it grows.
    batch.Items.push_back({item.Def, batch.Bytes.size(), item.Text.size()});
    batch.Bytes += item.Text;
  }
  Add(event);
}

void TRenderThread::PageEnded(int page) {
  if (!Threaded()) return FRenderer.PageEnded(page);
  Add({TKind::PageEnded, page});
}

void TRenderThread::PageEndRequested() {
  if (!Threaded()) return FRenderer.PageEndRequested();
  Add({TKind::PageEndRequested});
}

void TRenderThread::Finished(int pageCount) {
  if (!Threaded()) return FRenderer.Finished(pageCount);
  FFilling->Events.push_back({TKind::Finished, pageCount});
  HandOver();
  {
    std::lock_guard<std::mutex> lock(FLock);
    FClosed = true;
  }
  FChanged.notify_all();
  FThread.Join();  // the thread ends once it has replayed every batch, or failed
  if (FFailure && !FFailureRaised) {
    FFailureRaised = true;
    std::rethrow_exception(FFailure);
  }
}

void TRenderThread::Add(const TEvent& event) {
  FFilling->Events.push_back(event);
  if (FFilling->Events.size() >= kEventsPerBatch || FFilling->Bytes.size() >= kBytesPerBatch) {
    HandOver();
  }
}

void TRenderThread::HandOver() {
  std::unique_lock<std::mutex> lock(FLock);
  // Waits while kBatches batches are queued or being replayed, which bounds memory. A failure must
  // end the wait too, as the helper then takes no further batch.
  FChanged.wait(lock, [this] { return FInFlight < kBatches || FFailure; });
  if (FFailure) {
    FFilling->Clear();  // the renderer takes no more
    if (FFailureRaised) return;
    FFailureRaised = true;
    std::rethrow_exception(FFailure);
  }
  FReady.push_back(std::move(FFilling));
  ++FInFlight;
  if (FFree.empty()) {
    FFilling = std::make_unique<TBatch>();
  } else {
    FFilling = std::move(FFree.back());
    FFree.pop_back();
  }
  lock.unlock();
  FChanged.notify_all();
}

void TRenderThread::Run() {
  for (;;) {
    std::unique_ptr<TBatch> batch;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait(lock, [this] { return FStop || FClosed || !FReady.empty(); });
      // With FClosed set, queued batches are still replayed; the thread leaves only once none is
      // left.
      if (FStop || FReady.empty()) return;
      batch = std::move(FReady.front());
      FReady.pop_front();
    }
    std::exception_ptr failure;
    try {
      // Replayed without the lock, so the reporting thread can fill and queue meanwhile.
      Replay(*batch);
    } catch (...) {
      failure = std::current_exception();
    }
    batch->Clear();
    {
      std::lock_guard<std::mutex> lock(FLock);
      --FInFlight;
      FFree.push_back(std::move(batch));
      if (failure) FFailure = failure;
    }
    FChanged.notify_all();
    if (failure) return;
  }
}

void TRenderThread::Replay(const TBatch& batch) {
  for (const TEvent& event : batch.Events) {
    switch (event.Kind) {
      case TKind::PageStarted:
        FRenderer.PageStarted(event.Number);
        break;
      case TKind::Section: {
        FReplayed.Section = event.Number;
        FReplayed.Page = event.Page;
        FReplayed.FirstLine = event.FirstLine;
        // FReplayed is overwritten by the next section, so the renderer must copy what it wants to
        // keep past the call.
        FReplayed.Items.resize(event.Items);
        for (uint32_t i = 0; i < event.Items; ++i) {
          const TItem& item = batch.Items[event.FirstItem + i];
          FReplayed.Items[i].Def = item.Def;
          FReplayed.Items[i].Text.assign(batch.Bytes, item.TextBegin, item.TextSize);
        }
        FRenderer.SectionPrinted(*batch.Report, FReplayed);
        break;
      }
      case TKind::PageEnded:
        FRenderer.PageEnded(event.Number);
        break;
      case TKind::PageEndRequested:
        FRenderer.PageEndRequested();
        break;
      case TKind::Finished:
        FRenderer.Finished(event.Number);
        break;
    }
  }
}

}  // namespace zk
