#pragma once

// The server's state: saved reports, their schedules, and each occurrence of a schedule with
// the state of its deliveries. Every change is one transaction, so that a process killed at
// any point leaves the state as it was before or after the change, never between.
//
// The state is kept in its own database (a SQLite file, zkhost --state FILE), apart from the
// database the report reads: the report's connections are read-only sessions
// (host/data), and the state is the one thing the server writes.
//
// Claims: an occurrence is delivered by the process that claimed it, for `lease` seconds; a
// claim not released by then (its process died) may be taken again by another.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/form/ParamForm.h"
#include "app/schedule/ScheduleRule.h"

namespace zk {

// A saved report's ageing (app/render/Ageing.h) is kept among its parameters under the names
// of the command line's options: its ranges ("30,60,90") and its order ("nome"). A scheduled
// workbook of the analytical model has it as its sheet of its own.
inline constexpr const char* kSavedAgeing = "--ageing";
inline constexpr const char* kSavedAgeingOrder = "--ageing-order";

struct TSavedReport {
  int64_t Id = 0;
  std::string Name;
  std::string Owner;
  bool Shared = false;  // seen (and run) by every user; changed by its owner alone
  std::vector<TParamAssignment> Params;  // as written: relative dates stay expressions
  std::string Format = "pdf";
};

struct TDestination {
  std::string Kind;    // "folder" or "email"
  std::string Target;  // the folder, or the addresses separated by commas
};

struct TSchedule {
  int64_t Id = 0;
  int64_t ReportId = 0;
  TScheduleRule Rule;
  std::string Zone;  // IANA name; "" the server's
  std::string Format;
  std::vector<TDestination> Destinations;
  int64_t NextDue = 0;  // the next occurrence not yet made (seconds since 1970 UTC)
};

enum class TOccurrenceState { Pending, Done, GivenUp };

struct TOccurrence {
  int64_t Id = 0;
  int64_t ScheduleId = 0;
  int64_t DueAt = 0;
  bool Late = false;    // made at start for an occurrence missed while the server was down
  bool Manual = false;  // "run now"
  TOccurrenceState State = TOccurrenceState::Pending;
  int Attempts = 0;     // deliveries tried and failed so far
  int64_t NextTryAt = 0;
  std::string Outcome;  // the last attempt's outcome, on one line
};

enum class TDeliveryState { Pending, Sending, Sent };

struct TDelivery {
  int Index = 0;  // the destination's index in the schedule
  TDeliveryState State = TDeliveryState::Pending;
  std::string Outcome;
};

class TStateStore {
 public:
  virtual ~TStateStore() = default;

  // Saved reports. Names are unique per owner. Raises EUsageError for a name taken, a report
  // that does not exist or is not the actor's to change.
  virtual int64_t SaveReport(const TSavedReport& report) = 0;  // a new one; returns its id
  virtual void UpdateReport(const TSavedReport& report, const std::string& actor) = 0;
  virtual void RenameReport(int64_t id, const std::string& name, const std::string& actor) = 0;
  virtual void DeleteReport(int64_t id, const std::string& actor) = 0;  // with its schedules
  // The actor's own reports and those shared, by name.
  virtual std::vector<TSavedReport> ListReports(const std::string& viewer) = 0;
  virtual std::optional<TSavedReport> FindReport(int64_t id) = 0;

  // Schedules. Only the report's owner adds one (EUsageError otherwise).
  virtual int64_t AddSchedule(const TSchedule& schedule, const std::string& actor) = 0;
  virtual void DeleteSchedule(int64_t id, const std::string& actor) = 0;
  virtual std::vector<TSchedule> ListSchedules() = 0;
  virtual std::optional<TSchedule> FindSchedule(int64_t id) = 0;

  // Moves a schedule's next occurrence from `expected` to `next` and, when `make` is given,
  // makes that occurrence, in one transaction. False (nothing changed) when the schedule's
  // next occurrence is no longer `expected` (another server advanced it first).
  virtual bool AdvanceSchedule(int64_t scheduleId, int64_t expected, int64_t next,
                               const std::optional<TOccurrence>& make) = 0;
  // Makes an occurrence of "run now" due at `now`.
  virtual int64_t AddManualOccurrence(int64_t scheduleId, int64_t now) = 0;

  // Claims for `server` the earliest pending occurrence whose next try is due at `now` and
  // that nobody holds (or whose holder's claim has run out), for `lease` seconds.
  virtual std::optional<TOccurrence> ClaimNext(int64_t now, const std::string& server,
                                               int64_t lease) = 0;
  // The deliveries of an occurrence recorded so far.
  virtual std::vector<TDelivery> Deliveries(int64_t occurrenceId) = 0;
  virtual void SetDelivery(int64_t occurrenceId, const TDelivery& delivery) = 0;
  // Records the occurrence's state, attempts, next try and outcome and releases the claim.
  virtual void FinishAttempt(const TOccurrence& occurrence) = 0;
  // The latest occurrences of a schedule, newest first.
  virtual std::vector<TOccurrence> RecentOccurrences(int64_t scheduleId, int limit) = 0;

 protected:
  // The saved report `id` when `actor` owns it. Raises EUsageError for a report that does not
  // exist or is another's.
  TSavedReport OwnedReport(int64_t id, const std::string& actor);
};

// Opens the state at `text`: a SQLite file (made when missing), its schema brought to the
// current version. Raises EUsageError for a text that names no usable state and Exception for
// a state that cannot be opened or migrated.
std::unique_ptr<TStateStore> OpenStateStore(const std::string& text);

const char* OccurrenceStateName(TOccurrenceState state);
const char* DeliveryStateName(TDeliveryState state);

}  // namespace zk
