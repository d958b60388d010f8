/*
 * Joins the state store, the report runner, the deliverer and two schedulers behind one object
 * with its own locks. Calls about reports and schedules go through FState and FScheduler under
 * FLock; Tick goes through FDelivering on a second store under FTickLock, so a long delivery does
 * not hold up the others. The background thread repeats Tick and sleeps on FWake between passes,
 * until RunNow or Stop wakes it.
 */
#include "app/cli/ScheduleService.h"

#include <algorithm>

#include "app/schedule/SmtpSettings.h"
#include "platform/Exception.h"

namespace zk {

// A clock passed in is borrowed and must outlive the service; without one the service makes its
// own. FRunner reads FOptions, which is declared, and so initialized, before it.
TScheduleService::TScheduleService(TScheduleServiceOptions options, TClock* clock)
    : FOptions(std::move(options)),
      FOwnClock(clock ? nullptr : std::make_unique<TSystemClock>()),
      FClock(clock ? clock : FOwnClock.get()),
      FRunner(FOptions.Run) {
  std::optional<TSmtpSettings> mail;
  if (!FOptions.MailSettings.empty()) mail = ReadSmtpSettings(FOptions.MailSettings);
  // A claim outlasts the longest attempt (the run's limit and the mail server's), so that no
  // other server takes an occurrence whose attempt is still going.
  const int64_t longest = (FOptions.Run.RunTimeout > 0 ? FOptions.Run.RunTimeout : 86400) +
                          (mail ? mail->Timeout : 0) + 60;
  // A run limit of 600 s and a mail timeout of 30 s give at least 600 + 30 + 60 = 690 s. Without a
  // run limit a day is assumed: 86460 s when no mail is set up. A longer lease in the options is
  // kept.
  FOptions.Scheduler.Lease = std::max<int64_t>(FOptions.Scheduler.Lease, longest);
  // Wrapped before the schedulers are built, since they are given these options. The sink runs
  // with FEventLock held, so it must not call OnEvent itself.
  FOptions.Scheduler.Event = [this, given = FOptions.Scheduler.Event](const TDeliveryEvent& e) {
    if (given) given(e);
    std::lock_guard lock(FEventLock);
    if (FEventSink) FEventSink(e);
  };
  FState = OpenStateStore(FOptions.State);
  FSchedulerState = OpenStateStore(FOptions.State);
  FDeliverer = std::make_unique<TStandardDeliverer>(std::move(mail));
  FScheduler = std::make_unique<TScheduler>(*FState, FRunner, *FDeliverer, *FClock,
                                            FOptions.Scheduler);
  FDelivering = std::make_unique<TScheduler>(*FSchedulerState, FRunner, *FDeliverer, *FClock,
                                             FOptions.Scheduler);
}

TScheduleService::~TScheduleService() {
  Stop();
}

std::vector<TSavedReport> TScheduleService::ListReports(const std::string& viewer) {
  std::lock_guard lock(FLock);
  return FState->ListReports(viewer);
}
int64_t TScheduleService::SaveReport(const TSavedReport& report) {
  std::lock_guard lock(FLock);
  return FState->SaveReport(report);
}
void TScheduleService::UpdateReport(const TSavedReport& report, const std::string& actor) {
  std::lock_guard lock(FLock);
  FState->UpdateReport(report, actor);
}
void TScheduleService::RenameReport(int64_t id, const std::string& name, const std::string& actor) {
  std::lock_guard lock(FLock);
  FState->RenameReport(id, name, actor);
}
void TScheduleService::DeleteReport(int64_t id, const std::string& actor) {
  std::lock_guard lock(FLock);
  FState->DeleteReport(id, actor);
}
int64_t TScheduleService::AddSchedule(const TSchedule& schedule, const std::string& actor) {
  std::lock_guard lock(FLock);
  return FScheduler->AddSchedule(schedule, actor);
}
void TScheduleService::DeleteSchedule(int64_t id, const std::string& actor) {
  std::lock_guard lock(FLock);
  FState->DeleteSchedule(id, actor);
}
std::vector<TScheduler::TScheduleView> TScheduleService::ListSchedules(int recent) {
  std::lock_guard lock(FLock);
  return FScheduler->Overview(recent);
}
// The two locks are taken one after the other, never together. FPoke is set under FWakeLock so
// that the thread cannot miss it between testing its condition and going to sleep.
int64_t TScheduleService::RunNow(int64_t scheduleId) {
  int64_t id = 0;
  {
    std::lock_guard lock(FLock);
    id = FScheduler->RunNow(scheduleId);
  }
  {
    std::lock_guard lock(FWakeLock);
    FPoke = true;
  }
  FWake.notify_all();
  return id;
}
int TScheduleService::Tick() {
  std::lock_guard lock(FTickLock);
  return FDelivering->Tick();
}

void TScheduleService::StartThread() {
  // A second call while the thread exists does nothing.
  if (FThread.joinable()) return;
  FThread = std::thread([this] {
    std::unique_lock wake(FWakeLock);
    while (!FStop) {
      // Cleared before the pass, not after: a RunNow that arrives during Tick sets it again, and
      // the wait below then returns at once.
      FPoke = false;
      // Released for the length of the pass, or RunNow and Stop would block until the delivery
      // ended.
      wake.unlock();
      try {
        Tick();
      } catch (const Exception& e) {
        if (FOptions.Scheduler.Log) FOptions.Scheduler.Log("scheduler: " + e.Message());
      }
      wake.lock();
      FWake.wait_for(wake, std::chrono::seconds(FOptions.Interval),
                     [this] { return FStop || FPoke; });
    }
  });
}

void TScheduleService::OnEvent(std::function<void(const TDeliveryEvent&)> sink) {
  std::lock_guard lock(FEventLock);
  FEventSink = std::move(sink);
}

void TScheduleService::Stop() {
  // Cancelling comes first, since the join below would otherwise last until the current report
  // finished by itself. FStop is not reset, so a stopped service does not deliver from its thread
  // again.
  FRunner.CancelAll("the server is stopping");
  {
    std::lock_guard lock(FWakeLock);
    FStop = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

std::unique_ptr<TScheduleService> StartScheduleService(TScheduleServiceOptions options) {
  auto service = std::make_unique<TScheduleService>(std::move(options));
  service->StartThread();
  return service;
}

}  // namespace zk
