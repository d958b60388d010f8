#pragma once

// What the browser interface needs of saved reports and schedules, in one object: the state,
// the scheduler and the run binding together. One per server; its methods may be called from
// any thread (they take turns). StartThread runs the scheduler beside the server: the one call
// `zkhost serve --state FILE` needs.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/ScheduledPrint.h"
#include "app/schedule/Destinations.h"
#include "app/schedule/ScheduleDesk.h"
#include "app/schedule/Scheduler.h"
#include "app/schedule/StateStore.h"

namespace zk {

struct TScheduleServiceOptions {
  std::string State;         // --state FILE
  TScheduledPrintOptions Run;  // the database and run limits, as the server's runs
  std::string MailSettings;  // --mail-settings FILE; "": no e-mail
  TSchedulerOptions Scheduler;
  int Interval = 30;         // seconds between the scheduler's passes
  std::string DeliveryFolder;  // the folder the page's folder destinations must lie in
};

class TScheduleService final : public TScheduleDesk {
 public:
  // Opens the state (migrating it) and reads the mail settings. Raises EUsageError for a bad
  // option, Exception for a state that cannot be opened.
  explicit TScheduleService(TScheduleServiceOptions options, TClock* clock = nullptr);
  ~TScheduleService();  // stops the thread, if started

  std::vector<TSavedReport> ListReports(const std::string& viewer) override;
  int64_t SaveReport(const TSavedReport& report) override;
  void UpdateReport(const TSavedReport& report, const std::string& actor) override;
  void RenameReport(int64_t id, const std::string& name, const std::string& actor);
  void DeleteReport(int64_t id, const std::string& actor) override;
  int64_t AddSchedule(const TSchedule& schedule, const std::string& actor) override;
  void DeleteSchedule(int64_t id, const std::string& actor) override;
  std::vector<TScheduler::TScheduleView> ListSchedules(int recent = 5) override;
  // An occurrence due now; the scheduler's thread (or the next Tick) delivers it.
  int64_t RunNow(int64_t scheduleId) override;
  int Tick();

  // Runs the scheduler every Interval seconds (and at once after RunNow) until the service is
  // destroyed or Stop is called.
  void StartThread();
  // Cancels the run in progress and ends the thread; an occurrence cut short is recorded as a
  // failed attempt and tried again (by this server after its restart, or by another).
  void Stop();

  // Besides the options' Event; set before StartThread.
  void OnEvent(std::function<void(const TDeliveryEvent&)> sink) override;
  // The folder destinations of the page are confined to (--delivery-folder); "" none.
  const std::string& DeliveryFolder() const override { return FOptions.DeliveryFolder; }
  bool MailConfigured() const override { return !FOptions.MailSettings.empty(); }

 private:
  TScheduleServiceOptions FOptions;
  std::unique_ptr<TClock> FOwnClock;
  TClock* FClock;
  // Two connections to the state: the page's calls never wait for a run of the scheduler,
  // only for the moment it writes.
  std::unique_ptr<TStateStore> FState;           // the page's, under FLock
  std::unique_ptr<TStateStore> FSchedulerState;  // the scheduler's, under FTickLock
  TScheduledPrint FRunner;
  std::unique_ptr<TStandardDeliverer> FDeliverer;
  std::unique_ptr<TScheduler> FScheduler;  // on FState: adding and listing
  std::unique_ptr<TScheduler> FDelivering; // on FSchedulerState: Tick
  std::mutex FLock;
  std::mutex FTickLock;
  std::mutex FWakeLock;
  std::condition_variable FWake;
  bool FStop = false;
  bool FPoke = false;
  std::thread FThread;
  std::mutex FEventLock;
  std::function<void(const TDeliveryEvent&)> FEventSink;  // under FEventLock
};

// The one call `zkhost serve --state FILE` needs: the service opened and its scheduler thread
// started; it stops when the service is destroyed (before the server's runs end).
std::unique_ptr<TScheduleService> StartScheduleService(TScheduleServiceOptions options);

}  // namespace zk
