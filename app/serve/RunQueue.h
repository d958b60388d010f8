#pragma once

// The runs of the browser interface and of its plain HTTP interface. Each run goes through
// the run pipeline (RunReport), as `zkhost print`'s does, on a worker thread of its own: at most
// `maxRuns` at once, the rest wait in the order they came. A run of the preview keeps its
// pages (THtmlRenderer) and drill-down targets once it has ended, for the page to fetch one
// page at a time; a run of a format writes that format's document into an unnamed temporary
// file (gone with the run, also when the process ends however it ends).
//
// Every run has a time limit, counted from its start, after which it is cancelled; Cancel
// stops one at once (TRunControl). Someone waits for each run: the page that polls it or the
// request that waits for its document, and each of their looks touches the run (Touch). A run
// not touched for TRunKeeping::AbandonAfter is abandoned: cancelled, its place given to the
// next. An ended run is kept for TRunKeeping::KeepFinished after its last touch, then dropped;
// nothing drops it before that but its owner's own newer run (Submit). The previews kept hold
// their pages in memory, bounded by TRunKeeping::PreviewBytes: a preview asked for while they
// fill it is refused (TRunRefusal), with the time when a kept one is due to go.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/form/DefinitionLoader.h"
#include "app/form/ParamForm.h"
#include "app/load/ModuleLoader.h"
#include "app/render/Ageing.h"
#include "app/render/HtmlRenderer.h"
#include "app/run/Formats.h"
#include "app/run/RunControl.h"
#include "app/run/RunOutcome.h"
#include "app/serve/DrillDown.h"
#include "app/serve/LiveForm.h"

namespace zk {

class TPdfPlugin;

enum class TRunState { Queued, Running, Done, Failed, Cancelled };
const char* RunStateName(TRunState state);

// What runs need that outlives them all (borrowed).
struct TRunEnvironment {
  const TLoadedDefinition* Definition = nullptr;
  const TReportModule* Module = nullptr;
  const TPdfPlugin* Pdf = nullptr;  // null when the PDF renderer is not built
  std::string Database;
  TzkWaitLimits Limits;  // how long a run waits on the database
};

// Who started a run: only they may see it.
struct TRunOwner {
  std::string User;
  std::string Address;  // the client address it was started from
};

class TServedRun {
 public:
  // `ageing`: the ageing asked of a format that writes it (the ageing view's); none else.
  TServedRun(std::string id, TRunOwner owner, std::vector<TParamAssignment> params,
             TFormRequest request, const TOutputFormat* format,
             std::optional<TAgeingOptions> ageing = std::nullopt);
  ~TServedRun();
  TServedRun(const TServedRun&) = delete;
  TServedRun& operator=(const TServedRun&) = delete;

  const std::string& Id() const { return FId; }
  const TRunOwner& Owner() const { return FOwner; }
  // The parameters as given, in order.
  const std::vector<TParamAssignment>& Params() const { return FParams; }
  const TFormRequest& Request() const { return FRequest; }
  // Null for a preview.
  const TOutputFormat* Format() const { return FFormat; }

  // What the page shows of the run, read together.
  struct TStatus {
    TRunState State = TRunState::Queued;
    int Done = 0, Total = 0;  // progress: bills done of all
    int Pages = 0;
    TRunEnd End = TRunEnd::Done;  // how an ended run ended (TRunOutcome::HttpStatus)
    std::string Error;        // of a failed or cancelled run
    std::vector<TFormMessage> Messages;
    double Seconds = 0;  // running so far, or in all once ended
  };
  TStatus Status() const;
  bool Ended() const;
  // Waits until the run has ended.
  void WaitEnded() const;
  // Waits at most `time`; whether the run has ended.
  bool WaitEnded(std::chrono::milliseconds time) const;

  // Someone still waits for the run, or has looked at its result: it is neither abandoned
  // nor dropped for a while from now (TRunKeeping).
  void Touch();
  // Whether the run was cancelled because nobody waited for it any more.
  bool Abandoned() const { return FAbandoned.load(); }
  // True once, for the first caller: who writes the run's end to the audit.
  bool ClaimEndAudit() const { return !FEndAudited.exchange(true); }

  // Asks the run to stop (a queued run stops before it starts).
  void Cancel(const std::string& reason) { FControl.Cancel(reason); }

  // REQUIRES a preview that is Done and 1 <= page <= Pages. Appends the page as
  // THtmlRenderer::AppendPage writes it, each line that opens something marked with the
  // attribute data-drill holding the parameters it opens (TDrillRecorder).
  void AppendPage(std::string& out, int page) const;

  // REQUIRES a run of a format that is Done. Copies up to `size` bytes of its document from
  // `offset` into `out`; returns how many (0 at its end).
  size_t ReadOutput(uint64_t offset, char* out, size_t size) const;
  uint64_t OutputSize() const { return FOutputSize; }

  size_t MemoryBytes() const;

 private:
  friend class TRunQueue;
  class TStatusObserver;
  void Execute(const TRunEnvironment& environment);
  void Finish(TRunOutcome outcome);
  // Ends a run that never started, cancelled with `reason`.
  void FinishCancelled(const std::string& reason, TCancelCause cause);

  // Whether the last touch came before `time`.
  bool SeenBefore(std::chrono::steady_clock::time_point time) const;

  const std::string FId;
  const TRunOwner FOwner;
  const std::vector<TParamAssignment> FParams;
  const TFormRequest FRequest;
  const TOutputFormat* const FFormat;
  const std::optional<TAgeingOptions> FAgeing;
  TRunControl FControl;
  std::atomic<int> FDone{0}, FTotal{0};
  std::atomic<std::chrono::steady_clock::rep> FSeen;  // the last touch
  std::atomic<bool> FAbandoned{false};
  mutable std::atomic<bool> FEndAudited{false};

  mutable std::mutex FLock;
  mutable std::condition_variable FEnded;
  TRunState FState = TRunState::Queued;
  int FPages = 0;
  TRunEnd FEnd = TRunEnd::Done;
  std::string FError;
  std::vector<TFormMessage> FMessages;
  std::chrono::steady_clock::time_point FStarted, FFinished;

  // Results, written by the run's thread before it ends, read only after.
  std::unique_ptr<THtmlRenderer> FPreview;
  std::unique_ptr<TDrillRecorder> FDrill;
  struct TFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, TFileCloser> FOutput;
  uint64_t FOutputSize = 0;
};

// How long runs are waited for and kept, and what their results may hold in memory.
struct TRunKeeping {
  std::chrono::seconds AbandonAfter{120};      // a run not touched this long is cancelled
  std::chrono::seconds KeepFinished{15 * 60};  // an ended run is kept this long after a touch
  size_t PreviewBytes = size_t{1} << 30;       // the ended previews kept, in all
  // Called, on a thread of the queue, once a run cancelled as abandoned has ended: nobody
  // else will see its end.
  std::function<void(const TServedRun&)> Abandoned;
};

// Why Submit started no run.
struct TRunRefusal {
  std::string Message;  // the server's own, in the user's language (Catalogue)
  int RetryAfter = 1;   // seconds after which asking again may succeed
};

class TRunQueue {
 public:
  static constexpr size_t kKeptRuns = 512;
  static constexpr size_t kMaxWaiting = 256;

  // `environment` outlives the queue. `timeout` 0: no time limit.
  TRunQueue(TRunEnvironment environment, int maxRuns, std::chrono::seconds timeout,
            TRunKeeping keeping = {});
  // Cancels what is left and waits for the workers (Stop).
  ~TRunQueue();
  TRunQueue(const TRunQueue&) = delete;
  TRunQueue& operator=(const TRunQueue&) = delete;

  // Queues a run of `request` (checked; `params` as given) for `owner`: a preview when
  // `format` is null. When the ended runs kept fill their bounds (kKeptRuns, and for a
  // preview TRunKeeping::PreviewBytes), the owner's own ended runs are dropped to make room,
  // the least recently touched first, never another owner's. Null, with `refusal` filled in,
  // when there is still no room, when kMaxWaiting runs wait already, or the queue is stopping.
  std::shared_ptr<TServedRun> Submit(TRunOwner owner, std::vector<TParamAssignment> params,
                                     TFormRequest request, const TOutputFormat* format,
                                     std::optional<TAgeingOptions> ageing, TRunRefusal& refusal);
  // A run by its id, or null (unknown, or no longer kept).
  std::shared_ptr<TServedRun> Find(const std::string& id) const;
  // How many runs wait before `run` (0 for one that no longer waits).
  int Ahead(const TServedRun& run) const;
  // Forgets a run whose result has been taken (a run of a format, once served).
  void Forget(const std::string& id);
  // Stops `run` with `reason`: a waiting run ends at once, without starting; a running one
  // as TRunControl::Cancel stops it. Nothing changes for a run that has ended.
  void Cancel(TServedRun& run, const std::string& reason);
  // Waits, touching it, until `run` has ended; cancels it with `reason` as soon as `gone`
  // (asked every 100 ms) says that whoever waited for it has left.
  void WaitFor(TServedRun& run, const std::function<bool()>& gone, const std::string& reason);

  // Cancels every run, queued or running, with `reason`, and lets no other in; waits for the
  // workers to end.
  void Stop(const std::string& reason);

  int MaxRuns() const { return FMaxRuns; }

 private:
  void Work();
  void Supervise();
  // REQUIRES FLock. Whether a run of `owner` (a preview when `preview`) fits the bounds of the
  // ended runs kept, once `owner`'s own are dropped as needed; when not, fills `refusal`.
  bool MakeRoom(const std::string& owner, bool preview, TRunRefusal& refusal);
  std::string NewId();

  const TRunEnvironment FEnvironment;
  const int FMaxRuns;
  const std::chrono::seconds FTimeout;
  const TRunKeeping FKeeping;

  mutable std::mutex FLock;
  std::condition_variable FWork;
  std::condition_variable FSupervisorWake;
  bool FStopping = false;
  std::string FStopReason;
  std::deque<std::shared_ptr<TServedRun>> FWaiting;
  std::vector<std::shared_ptr<TServedRun>> FRunning;
  std::map<std::string, std::shared_ptr<TServedRun>> FRuns;  // every run known, by id
  std::vector<std::thread> FWorkers;
  std::thread FSupervisor;
};

}  // namespace zk
