#pragma once

// Runs a renderer on a helper thread (platform/Parallel.h). Watching the report in the renderer's place, it
// copies what is printed into batches and hands them to the thread, which makes the same
// calls on the renderer, in the same order; the report goes on with the next bills while the
// renderer lays out the last pages.
//
// The renderer is given the report in SectionPrinted only as the framework gives it: it must
// not read it (the text and PDF renderers do not), since the report has moved on by then.
// Finished returns when the renderer has seen everything, so that after the report's Finish
// the renderer can be read from the calling thread. A renderer that throws stops the thread;
// the failure is raised again, as it was, by the next call that hands over a batch (at the
// latest by Finished). Destroying the object first stops the thread, so the renderer may be
// destroyed right after it, also when the run failed. Where no helper thread can be had, each
// call goes straight to the renderer, on the calling thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/report/zkrwReport.h"
#include "platform/HandOver.h"
#include "platform/Parallel.h"

namespace zk {

class TRenderThread final : public TzkReportObserver {
 public:
  explicit TRenderThread(TzkReportObserver& renderer);
  ~TRenderThread() override;
  TRenderThread(const TRenderThread&) = delete;
  TRenderThread& operator=(const TRenderThread&) = delete;

  void PageStarted(int page) override;
  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) override;
  void PageEnded(int page) override;
  void PageEndRequested() override;
  void Finished(int pageCount) override;

  // Whether the renderer runs on a helper thread (false: it is called directly).
  bool Threaded() const { return FThread.OnHelper(); }

 private:
  enum class TKind : uint8_t { PageStarted, Section, PageEnded, PageEndRequested, Finished };
  struct TEvent {
    TKind Kind;
    int Number = 0;  // page, page count or section
    int Page = 0, FirstLine = 0;
    uint32_t FirstItem = 0, Items = 0;
  };
  struct TItem {
    const TzkItemDef* Def;
    size_t TextBegin;
    size_t TextSize;
  };
  struct TBatch {
    std::vector<TEvent> Events;
    std::vector<TItem> Items;
    std::string Bytes;
    const TzkrwReport* Report = nullptr;
    void Clear() {
      Events.clear();
      Items.clear();
      Bytes.clear();
    }
  };

  void Add(const TEvent& event);
  // Hands the batch being filled to the thread (waiting while the thread is behind) and
  // raises the thread's failure, if any.
  void HandOver();
  void Run();
  void Replay(const TBatch& batch);

  // Three batches handed over at most, beside the one being filled.
  static constexpr size_t kBatches = 3;
  static constexpr size_t kEventsPerBatch = 2048;
  static constexpr size_t kBytesPerBatch = 256 * 1024;

  TzkReportObserver& FRenderer;
  THandOver<TBatch> FBatches{{.Out = kBatches + 1}};
  std::unique_ptr<TBatch> FFilling;  // the caller's
  TzkPrintedSection FReplayed;       // the thread's copy of a section, reused
  THelperThread FThread;  // last: started once everything above is set
};

}  // namespace zk
