/*
 * Turns the report's calls into events, gathers them in batches and replays them on a renderer in
 * another thread. The calling thread alone fills FFilling; HandOver passes it through FBatches to
 * Run, which replays it, clears it and gives it back for reuse. A failure in the renderer travels
 * the other way, kept by FBatches until the calling thread raises it. Finished must come last, as
 * it closes the queue and waits for the thread.
 */
#include "app/render/RenderThread.h"

namespace zk {

TRenderThread::TRenderThread(TzkReportObserver& renderer)
    : FRenderer(renderer), FFilling(FBatches.Acquire()), FThread([this](bool onHelper) {
        if (onHelper) Run();
      }) {}

TRenderThread::~TRenderThread() {
  FBatches.Stop();
  FThread.Join();
}

void TRenderThread::PageStarted(int page) {
  if (!Threaded()) return FRenderer.PageStarted(page);
  Add({TKind::PageStarted, page});
}

void TRenderThread::SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) {
  if (!Threaded()) return FRenderer.SectionPrinted(report, section);
  TBatch& batch = *FFilling;
  batch.Report = &report;
  // FirstItem is taken before the items are added, so it is the index of this section's first one.
  TEvent event{TKind::Section,
               section.Section,
               section.Page,
               section.FirstLine,
               static_cast<uint32_t>(batch.Items.size()),
               static_cast<uint32_t>(section.Items.size())};
  for (const TzkPrintedItem& item : section.Items) {
    // Texts are kept as offsets because Bytes may move as it grows: "AB" and "CDE" begin at 0 and
    // 2. Def is kept as a pointer, so the item definitions must outlive the replay.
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
  // Skips Add, which could hand over a full batch by itself and leave an empty one for the call
  // below.
  FFilling->Events.push_back({TKind::Finished, pageCount});
  HandOver();
  FBatches.Close();
  FThread.Join();  // the thread ends once it has replayed every batch, or failed
  // Only after the join is it certain whether the last batch failed.
  FBatches.RaiseFailure();
}

void TRenderThread::Add(const TEvent& event) {
  FFilling->Events.push_back(event);
  // Tested after the whole event is in, so a section is never split between batches, though its
  // text may carry Bytes past the limit.
  if (FFilling->Events.size() >= kEventsPerBatch || FFilling->Bytes.size() >= kBytesPerBatch) {
    HandOver();
  }
}

void TRenderThread::HandOver() {
  // The next batch is obtained before the full one is let go, so FFilling is never null, even when
  // a failure is raised.
  std::unique_ptr<TBatch> next = FBatches.Acquire();  // waits while the thread is behind
  if (!next) {
    FFilling->Clear();  // the renderer failed and takes no more
    FBatches.RaiseFailure();
    return;
  }
  FBatches.Put(std::move(FFilling));
  FFilling = std::move(next);
}

void TRenderThread::Run() {
  while (std::unique_ptr<TBatch> batch = FBatches.Take()) {
    try {
      Replay(*batch);
    } catch (...) {
      // An exception leaving a thread's function would end the program, so it is stored for the
      // calling thread.
      FBatches.Fail(std::current_exception());
      return;
    }
    batch->Clear();
    FBatches.GiveBack(std::move(batch));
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
        // FReplayed is reused for each section, so every field is set again and the items are
        // resized to this section's count.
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
