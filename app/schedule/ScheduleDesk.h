#pragma once

// What the browser interface asks of saved reports and schedules (app/serve/ScheduleRoutes),
// apart from how they are run: the server's one TScheduleService (app/cli/ScheduleService)
// gives it. Its calls may come from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/schedule/Scheduler.h"
#include "app/schedule/StateStore.h"

namespace zk {

class TScheduleDesk {
 public:
  virtual ~TScheduleDesk() = default;

  virtual std::vector<TSavedReport> ListReports(const std::string& viewer) = 0;
  virtual int64_t SaveReport(const TSavedReport& report) = 0;
  virtual void UpdateReport(const TSavedReport& report, const std::string& actor) = 0;
  virtual void DeleteReport(int64_t id, const std::string& actor) = 0;
  virtual int64_t AddSchedule(const TSchedule& schedule, const std::string& actor) = 0;
  virtual void DeleteSchedule(int64_t id, const std::string& actor) = 0;
  virtual std::vector<TScheduler::TScheduleView> ListSchedules(int recent = 5) = 0;
  // An occurrence due now, delivered at once by the scheduler.
  virtual int64_t RunNow(int64_t scheduleId) = 0;

  // Where each event of a delivery goes (the server's audit); an empty one: nowhere.
  virtual void OnEvent(std::function<void(const TDeliveryEvent&)> sink) = 0;
  // The folder the page's folder destinations lie in (--delivery-folder); "": none.
  virtual const std::string& DeliveryFolder() const = 0;
  // Whether e-mail destinations can be sent (--mail-settings).
  virtual bool MailConfigured() const = 0;
};

}  // namespace zk
