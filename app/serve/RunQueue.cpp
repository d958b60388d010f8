/*
 * Runs reports on a fixed set of worker threads and keeps their results for later reading. Submit
 * registers a run in FRuns and queues it in FWaiting; a worker moves it to FRunning, calls Execute
 * and takes it out again, and Finish publishes the end to those who wait. A supervisor thread
 * cancels runs that are late or no longer looked at and drops ended ones past their keeping. The
 * queue's lock may be held while a run's own lock is taken, so code holding a run's lock must not
 * call into the queue.
 */
#include "app/serve/RunQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/common/AppError.h"
#include "app/common/Html.h"
#include "app/run/ReportRun.h"
#include "app/run/RunPipeline.h"
#include "app/serve/Catalogue.h"
#include "app/serve/Secrets.h"
#include "platform/Exception.h"
#include "platform/os/Process.h"

namespace zk {

const char* RunStateName(TRunState state) {
  switch (state) {
    case TRunState::Queued:
      return "queued";
    case TRunState::Running:
      return "running";
    case TRunState::Done:
      return "done";
    case TRunState::Failed:
      return "failed";
    case TRunState::Cancelled:
      return "cancelled";
  }
  return "unknown";
}

// Progress and the module's messages, as the run reports them.
class TServedRun::TStatusObserver final : public TzkReportObserver {
 public:
  // Later messages are dropped, so a talkative module cannot make a run grow without bound.
  static constexpr size_t kMaxMessages = 100;
  explicit TStatusObserver(TServedRun& run) : FRun(run) {}
  // The counters are atomics outside the lock, so reporting progress does not wait for readers. A
  // reader may briefly see the new total with the old count.
  void Progress(int done, int total) override {
    FRun.FTotal.store(total, std::memory_order_relaxed);
    FRun.FDone.store(done, std::memory_order_relaxed);
  }
  void Message(TzkTipoMensagem kind, const std::string& text) override {
    std::lock_guard<std::mutex> lock(FRun.FLock);
    if (FRun.FMessages.size() < kMaxMessages) FRun.FMessages.push_back({kind, text});
  }

 private:
  TServedRun& FRun;
};

// Creation counts as being seen, so a new run gets the full time before it can be taken for
// abandoned.
TServedRun::TServedRun(std::string id, TRunOwner owner, std::vector<TParamAssignment> params,
                       TFormRequest request, const TOutputFormat* format,
                       std::optional<TAgeingOptions> ageing)
    : FId(std::move(id)),
      FOwner(std::move(owner)),
      FParams(std::move(params)),
      FRequest(std::move(request)),
      FFormat(format),
      FAgeing(std::move(ageing)),
      FSeen(std::chrono::steady_clock::now().time_since_epoch().count()),
      FStarted(std::chrono::steady_clock::now()),
      FFinished(FStarted) {}

TServedRun::~TServedRun() = default;

TServedRun::TStatus TServedRun::Status() const {
  TStatus status;
  std::lock_guard<std::mutex> lock(FLock);
  status.State = FState;
  status.Done = FDone.load(std::memory_order_relaxed);
  status.Total = FTotal.load(std::memory_order_relaxed);
  status.Pages = FPages;
  status.End = FEnd;
  status.Error = FError;
  status.Messages = FMessages;
  // The time grows while the run is running and is fixed once it has ended. A run cancelled while
  // it waited never had FStarted reset by Execute, so its seconds are those spent waiting.
  const auto end = FState == TRunState::Running ? std::chrono::steady_clock::now() : FFinished;
  status.Seconds =
      FState == TRunState::Queued ? 0.0 : std::chrono::duration<double>(end - FStarted).count();
  return status;
}

bool TServedRun::Ended() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FState != TRunState::Queued && FState != TRunState::Running;
}

void TServedRun::WaitEnded() const {
  std::unique_lock<std::mutex> lock(FLock);
  FEnded.wait(lock, [this] { return FState != TRunState::Queued && FState != TRunState::Running; });
}

// Returns false when the time has passed and the run has not ended; the run itself is not
// affected.
bool TServedRun::WaitEnded(std::chrono::milliseconds time) const {
  std::unique_lock<std::mutex> lock(FLock);
  return FEnded.wait_for(
      lock, time, [this] { return FState != TRunState::Queued && FState != TRunState::Running; });
}

// The time is stored as a bare tick count of the steady clock in an atomic, so Touch and
// SeenBefore need no lock. SeenBefore must use the same clock and unit.
void TServedRun::Touch() {
  FSeen.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool TServedRun::SeenBefore(std::chrono::steady_clock::time_point time) const {
  return FSeen.load() < time.time_since_epoch().count();
}

// The results of an unsuccessful run are dropped before the state changes, so whoever sees the run
// as ended finds no partial document. Waiters are woken after the lock is released.
void TServedRun::Finish(TRunOutcome outcome) {
  if (!outcome.Succeeded()) {
    FPreview.reset();
    FDrill.reset();
    FOutput.reset();
    FOutputSize = 0;
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    // A shutdown shows as Cancelled too; FEnd still tells the two apart. Every other unsuccessful
    // end is Failed.
    FState = outcome.Succeeded()                      ? TRunState::Done
             : outcome.End == TRunEnd::Cancelled ||
                     outcome.End == TRunEnd::ShutDown ? TRunState::Cancelled
                                                      : TRunState::Failed;
    FPages = outcome.Pages;
    FEnd = outcome.End;
    FError = std::move(outcome.Message);
    FFinished = std::chrono::steady_clock::now();
  }
  FControl.End();
  FEnded.notify_all();
}

// Ends a run that no worker is executing. Execute would return at once for it afterwards, because
// the state is no longer Queued.
void TServedRun::FinishCancelled(const std::string& reason, TCancelCause cause) {
  FControl.Cancel(reason, cause);
  TRunOutcome outcome;
  outcome.End = cause == TCancelCause::Shutdown ? TRunEnd::ShutDown : TRunEnd::Cancelled;
  outcome.Message = reason;
  Finish(std::move(outcome));
}

namespace {

// A run's document in the run's unnamed temporary file, kept once the run is done.
class TTempOutput final : public TRunOutput {
 public:
  // The stream is borrowed: the run's FOutput owns it and closes it.
  explicit TTempOutput(std::FILE* file) : FFile(file) {}
  std::FILE* Stream() override { return FFile; }
  void Commit() override {
    // Buffered bytes may fail only when flushed, and ferror also reports a write that failed
    // earlier, so both are needed before the document counts as complete.
    if (std::fflush(FFile) != 0 || std::ferror(FFile) != 0) {
      throw Exception(std::string("cannot write the document: ") + std::strerror(errno));
    }
    const int64_t size = os::FilePosition(FFile);
    FBytes = size > 0 ? static_cast<uint64_t>(size) : 0;
  }
  void Discard() override {}  // the file goes with the run (Finish)
  uint64_t Bytes() const override { return FBytes; }

 private:
  std::FILE* FFile;
  uint64_t FBytes = 0;
};

}  // namespace

// Called on a worker thread. Whatever way it goes on after the state has become Running, it ends
// in Finish, on which WaitEnded depends.
void TServedRun::Execute(const TRunEnvironment& environment) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FState != TRunState::Queued) return;  // cancelled while it waited
    FState = TRunState::Running;
    FStarted = std::chrono::steady_clock::now();
  }
  TStatusObserver status(*this);
  TRunInput input;
  input.Definition = environment.Definition;
  input.Module = environment.Module;
  input.Request = FRequest;
  input.Database = environment.Database;
  input.Limits = environment.Limits;
  input.Control = &FControl;
  input.Format = FFormat;
  input.Ageing = FAgeing;
  input.Pdf = environment.Pdf;
  input.LoadPdf = false;  // loaded once for the server, where it is installed
  // The observer is on this stack frame, which lasts until RunReport has returned.
  input.Observers = {&status};
  std::optional<TTempOutput> output;
  // No format means a preview: the pages stay in memory in FPreview, and the drill recorder is
  // made in the callback because it needs the report object, which does not exist yet here.
  if (FFormat == nullptr) {
    FPreview = std::make_unique<THtmlRenderer>(environment.Definition->Definition.Page);
    input.Pages = FPreview.get();
    input.Watch = [this](TzkrwReport& report, const auto& add) {
      FDrill = std::make_unique<TDrillRecorder>(report, FRequest.Direction);
      add(*FDrill);
    };
  } else {
    FOutput.reset(os::OpenTempFile());
    if (!FOutput) {
      TRunOutcome failed;
      failed.End = TRunEnd::Failed;
      failed.Message =
          std::string("cannot create a temporary file for the document: ") + std::strerror(errno);
      Finish(std::move(failed));
      return;
    }
    input.Output = &output.emplace(FOutput.get());
  }
  TRunOutcome outcome = RunReport(input);
  // The size is set before Finish makes the run Done, so a reader who waits for the end finds it.
  // It is also read before the outcome is moved away.
  if (outcome.Succeeded()) FOutputSize = outcome.Bytes;
  if (outcome.End == TRunEnd::UsageError) outcome.Message = OneLine(outcome.Message);
  Finish(std::move(outcome));
}

// Appends nothing for a run that has no preview, such as one that wrote a document. The callback
// gives a line its attribute only when the recorder has a target for it; the target is escaped
// because it stands between quotes.
void TServedRun::AppendPage(std::string& out, int page) const {
  if (!FPreview) return;
  const TDrillRecorder* drill = FDrill.get();
  FPreview->AppendPage(out, page, [drill](int p, int line) -> std::string {
    const std::string target = drill != nullptr ? drill->TargetOf(p, line) : std::string();
    if (target.empty()) return {};
    std::string attribute = " data-drill=\"";
    AppendHtmlEscaped(attribute, target);
    return attribute + "\"";
  });
}

size_t TServedRun::ReadOutput(uint64_t offset, char* out, size_t size) const {
  if (!FOutput || offset >= FOutputSize) return 0;
  // With 1000 bytes of output, offset 900 and room for 256, 100 bytes are read. The minimum is
  // taken in 64 bits before narrowing, and the test above keeps the subtraction from wrapping.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, FOutputSize - offset));
  return os::ReadFileAt(FOutput.get(), offset, out, want);
}

// A document in a temporary file is not counted, only what is held in memory.
size_t TServedRun::MemoryBytes() const {
  size_t bytes = sizeof(*this);
  if (FPreview) bytes += FPreview->MemoryBytes();
  if (FDrill) bytes += FDrill->MemoryBytes();
  return bytes;
}

TRunQueue::TRunQueue(TRunEnvironment environment, int maxRuns, std::chrono::seconds timeout,
                     TRunKeeping keeping)
    : FEnvironment(std::move(environment)),
      FMaxRuns(std::max(1, maxRuns)),
      FTimeout(timeout),
      FKeeping(std::move(keeping)) {
  // The threads start in the body, when the members they use are already constructed. At least one
  // worker exists even if maxRuns is zero or negative.
  for (int i = 0; i < FMaxRuns; ++i)
    FWorkers.emplace_back([this] { Work(); });
  FSupervisor = std::thread([this] { Supervise(); });
}

TRunQueue::~TRunQueue() {
  Stop("the server is stopping");
}

// The caller must hold FLock, from here until the id is in FRuns; otherwise two runs could get the
// same one.
std::string TRunQueue::NewId() {
  for (;;) {
    // 64 bits from the system's random source each: no id tells anything of another.
    std::string id = RandomHex(8);
    if (FRuns.count(id) == 0) return id;
  }
}

// Returns null and fills refusal when the run is not accepted. The checks and both registrations
// happen under one hold of the lock, so the limits cannot be passed by two requests at once, and a
// run being waited for can also be found.
std::shared_ptr<TServedRun> TRunQueue::Submit(TRunOwner owner, std::vector<TParamAssignment> params,
                                              TFormRequest request, const TOutputFormat* format,
                                              std::optional<TAgeingOptions> ageing,
                                              TRunRefusal& refusal) {
  std::shared_ptr<TServedRun> run;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FStopping) {
      refusal = {Tr("server.stopping"), 5};
      return nullptr;
    }
    if (FWaiting.size() >= kMaxWaiting) {
      refusal = {Tr("runs.full"), 5};
      return nullptr;
    }
    if (!MakeRoom(owner.User, format == nullptr, refusal)) return nullptr;
    run = std::make_shared<TServedRun>(NewId(), std::move(owner), std::move(params),
                                       std::move(request), format, std::move(ageing));
    FRuns.emplace(run->Id(), run);
    FWaiting.push_back(run);
  }
  FWork.notify_one();
  return run;
}

// Requires FLock. Counts the ended runs of all owners but evicts only those of the given owner,
// least recently seen first, and no more than needed. The byte limit matters only when the new run
// is a preview. A run erased here lives on while someone still holds its shared pointer.
bool TRunQueue::MakeRoom(const std::string& owner, bool preview, TRunRefusal& refusal) {
  size_t kept = 0, bytes = 0;
  std::vector<TServedRun*> own;  // the owner's ended runs
  for (const auto& [id, run] : FRuns) {
    if (!run->Ended()) continue;
    ++kept;
    if (run->Format() == nullptr) bytes += run->MemoryBytes();
    if (run->Owner().User == owner) own.push_back(run.get());
  }
  const auto full = [&] {
    return kept >= kKeptRuns || (preview && bytes >= FKeeping.PreviewBytes);
  };
  std::sort(own.begin(), own.end(), [](const TServedRun* a, const TServedRun* b) {
    return a->FSeen.load() < b->FSeen.load();
  });
  for (TServedRun* run : own) {
    if (!full()) break;
    --kept;
    // The minimum keeps the unsigned sum from wrapping if the run's size differs from what was
    // added above.
    if (run->Format() == nullptr) bytes -= std::min(bytes, run->MemoryBytes());
    FRuns.erase(run->Id());
  }
  if (!full()) return true;
  // Room comes when the first kept run is due to go.
  auto first = std::chrono::steady_clock::time_point::max();
  for (const auto& [id, run] : FRuns) {
    if (!run->Ended()) continue;
    first = std::min(first, std::chrono::steady_clock::time_point(
                                std::chrono::steady_clock::duration(run->FSeen.load())));
  }
  const auto wait = std::chrono::duration_cast<std::chrono::seconds>(
      first + FKeeping.KeepFinished - std::chrono::steady_clock::now());
  // The cast cuts off fractions, so one second is added: 12.4 s left becomes 12 and then 13. A
  // time already past still gives 1.
  refusal.RetryAfter = static_cast<int>(std::max<int64_t>(1, wait.count() + 1));
  refusal.Message = Tr("runs.memory", std::to_string(refusal.RetryAfter));
  return false;
}

// The shared pointer keeps the run usable for the caller even if it is forgotten or expires
// meanwhile. An unknown id gives null.
std::shared_ptr<TServedRun> TRunQueue::Find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FRuns.find(id);
  return it != FRuns.end() ? it->second : nullptr;
}

// 0 means either next in line or not waiting at all; the run's state tells which.
int TRunQueue::Ahead(const TServedRun& run) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (size_t i = 0; i < FWaiting.size(); ++i) {
    if (FWaiting[i].get() == &run) return static_cast<int>(i);
  }
  return 0;
}

// Removes the run from lookup only. If it is waiting or running, those lists still hold it and it
// goes on to its end.
void TRunQueue::Forget(const std::string& id) {
  std::lock_guard<std::mutex> lock(FLock);
  FRuns.erase(id);
}

void TRunQueue::Cancel(TServedRun& run, const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    const auto it = std::find_if(FWaiting.begin(), FWaiting.end(),
                                 [&](const auto& waiting) { return waiting.get() == &run; });
    if (it != FWaiting.end()) {
      // The queue's pointer may be the last one, so this copy keeps run alive through
      // FinishCancelled. The lock is held throughout, so no worker can take the run in between.
      std::shared_ptr<TServedRun> keep = *it;
      FWaiting.erase(it);
      run.FinishCancelled(reason, TCancelCause::Request);
      return;
    }
  }
  // Not waiting any more: this only asks the run to stop, and its worker records the end later.
  run.Cancel(reason);
}

// Blocks until the run has ended, asking gone about every 100 ms. Touch on each round keeps the
// supervisor from taking the run for abandoned. After a cancel it waits for the real end, so the
// run is over on return in either case.
void TRunQueue::WaitFor(TServedRun& run, const std::function<bool()>& gone,
                        const std::string& reason) {
  while (!run.WaitEnded(std::chrono::milliseconds(100))) {
    run.Touch();
    if (gone()) {
      Cancel(run, reason);
      run.WaitEnded();
      return;
    }
  }
}

// Must not be called on a worker or on the supervisor thread, which would then join itself. A
// later call, such as the destructor's, finds the threads already joined and does no harm; the
// first reason is kept.
void TRunQueue::Stop(const std::string& reason) {
  std::vector<std::shared_ptr<TServedRun>> running;
  std::deque<std::shared_ptr<TServedRun>> waiting;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FStopping) {
      FStopping = true;
      FStopReason = reason;
    }
    // Under the lock every run that has not ended is in one of these two lists, so none is missed.
    // The cancelling is done on the copies, after the lock is released.
    waiting.swap(FWaiting);
    running = FRunning;
  }
  for (const auto& run : waiting)
    run->FinishCancelled(reason, TCancelCause::Shutdown);
  for (const auto& run : running)
    run->FControl.Cancel(reason, TCancelCause::Shutdown);
  FWork.notify_all();
  FSupervisorWake.notify_all();
  for (std::thread& worker : FWorkers) {
    if (worker.joinable()) worker.join();
  }
  if (FSupervisor.joinable()) FSupervisor.join();
}

void TRunQueue::Work() {
  for (;;) {
    std::shared_ptr<TServedRun> run;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWork.wait(lock, [this] { return FStopping || !FWaiting.empty(); });
      // Stopping comes before waiting work, so no run is started once FStopping is set.
      if (FStopping) return;
      run = FWaiting.front();
      FWaiting.pop_front();
      // Moved from one list to the other under a single hold of the lock, so Stop and the
      // supervisor see the run in one of them.
      FRunning.push_back(run);
    }
    run->Execute(FEnvironment);
    {
      std::lock_guard<std::mutex> lock(FLock);
      FRunning.erase(std::find(FRunning.begin(), FRunning.end(), run));
    }
    // Called without the lock, so the callback may use the queue.
    if (run->Abandoned() && FKeeping.Abandoned) FKeeping.Abandoned(*run);
  }
}

void TRunQueue::Supervise() {
  const std::string late = "the run took longer than its time limit of " +
                           std::to_string(FTimeout.count()) + " s (--run-timeout) and was stopped";
  const std::string abandoned = Tr("run.abandoned", std::to_string(FKeeping.AbandonAfter.count()));
  std::unique_lock<std::mutex> lock(FLock);
  while (!FStopping) {
    // The wait releases the lock; the rest of the round holds it, except around the callbacks.
    // Limits are therefore checked about every 100 ms, not to the exact moment.
    FSupervisorWake.wait_for(lock, std::chrono::milliseconds(100));
    if (FStopping) break;
    const auto now = std::chrono::steady_clock::now();
    const auto unseen = now - FKeeping.AbandonAfter;
    for (const auto& run : FRunning) {
      const TServedRun::TStatus status = run->Status();
      // A run just taken by a worker may still be Queued, and one just finished may still be
      // listed here.
      if (status.State != TRunState::Running) continue;
      // A limit of 0 switches the time limit off.
      if (FTimeout.count() > 0 && status.Seconds > static_cast<double>(FTimeout.count())) {
        run->Cancel(late);
      } else if (run->SeenBefore(unseen) && !run->FControl.Cancelled()) {
        // Set before the cancel, so the worker finds it when the run ends.
        run->FAbandoned = true;  // its worker tells of its end
        run->Cancel(abandoned);
      }
    }
    // Waiting runs nobody waits for end at once, without starting.
    std::vector<std::shared_ptr<TServedRun>> ended;
    for (auto it = FWaiting.begin(); it != FWaiting.end();) {
      if (!(*it)->SeenBefore(unseen)) {
        ++it;
        continue;
      }
      (*it)->FAbandoned = true;
      (*it)->FinishCancelled(abandoned, TCancelCause::Request);
      // Copied before the erase, so the run survives until its callback below.
      ended.push_back(*it);
      it = FWaiting.erase(it);
    }
    // Ended runs past their keeping.
    const auto expired = now - FKeeping.KeepFinished;
    for (auto it = FRuns.begin(); it != FRuns.end();) {
      it = it->second->Ended() && it->second->SeenBefore(expired) ? FRuns.erase(it) : std::next(it);
    }
    if (!ended.empty() && FKeeping.Abandoned) {
      // The callback may call queue methods that take this lock, which is not recursive. No
      // iterator into the lists is used after this point, so they may change meanwhile.
      lock.unlock();
      for (const auto& run : ended)
        FKeeping.Abandoned(*run);
      lock.lock();
    }
  }
}

}  // namespace zk
