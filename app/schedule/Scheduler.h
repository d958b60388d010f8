#pragma once

// The scheduler: makes each schedule's occurrences when they fall due, and delivers each one
// once. Its clock is given (TClock), so that tests move time instead of waiting.
//
// Once: an occurrence is claimed in the state for a lease before anything is done with it;
// each destination's delivery is recorded as "sending" before it starts and "sent" once the
// file is in place or the mail server has accepted the message, each in a transaction of its
// own. After a crash the claim runs out and the occurrence is taken again: a destination
// recorded "sent" is not sent again; one recorded "sending" is sent again, since nothing tells
// whether it arrived. For a folder that writes the same file once more (the same bytes, put in
// place whole). For e-mail, a crash that falls after the mail server accepted the message and
// before "sent" was recorded gives a second copy, with the same Message-ID.
//
// Missed: when a schedule's next occurrence is past (the server was down), only the latest of
// those missed is made, marked late when it runs more than the grace after its time.
//
// Retries: a failed attempt (the run failed, a destination refused) is tried again after the
// backoff's steps (1, 5 and 30 minutes by default), then given up. A run refused as a usage
// error (a company not the owner's, a parameter the form refuses) is given up at once. An occurrence waiting for
// its retry holds nothing: the others go on.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/schedule/Destinations.h"
#include "app/schedule/ScheduledRun.h"
#include "app/schedule/StateStore.h"

namespace zk {

class TClock {
 public:
  virtual ~TClock() = default;
  virtual int64_t Now() = 0;  // seconds since 1970 UTC
};

class TSystemClock final : public TClock {
 public:
  int64_t Now() override;
};

// One event of a delivery, for the server's audit: a destination delivered or failed, or an
// occurrence to be tried again or given up. Holds no secret (the mail server's password is never
// in a message).
struct TDeliveryEvent {
  int64_t Occurrence = 0;
  int64_t Schedule = 0;
  std::string Report;  // the saved report's name ("" when it is gone)
  std::string Owner;
  std::string Destination;  // "folder" or "email"; "" for the occurrence as a whole
  std::string Target;       // the folder or the addresses
  std::string Outcome;      // "delivered", "failed", "retry", "given up"
  bool Late = false;
  bool Manual = false;
  int Attempts = 0;
  int64_t NextTryAt = 0;  // "retry": when
  std::string Message;    // the failure's reason, on one line
};

struct TSchedulerOptions {
  std::string Server = "zkhost";   // who claims, in the state
  int64_t Lease = 900;             // seconds a claim holds; longer than a run and its sending
  int64_t LateGrace = 300;         // an occurrence made later than this after its time is late
  std::vector<int64_t> Backoff = {60, 300, 1800};
  // The companies each owner may read (nothing: unbounded); from the users of the server.
  std::function<std::optional<std::vector<std::string>>(const std::string& owner)> Companies;
  // Each event of a delivery, one line ("occurrence 12 of schedule 3: delivered"), for the
  // server's log and audit. Never holds a secret.
  std::function<void(const std::string& line)> Log;
  // Each event of a delivery, as a record (the audit's).
  std::function<void(const TDeliveryEvent& event)> Event;
  // For tests: called at each step of a delivery ("claimed", "ran", "sending", "accepted",
  // "recorded", "finished").
  std::function<void(std::string_view step)> Step;
};

class TScheduler {
 public:
  TScheduler(TStateStore& state, TScheduledRunner& runner, TDeliverer& deliverer, TClock& clock,
             TSchedulerOptions options);

  // Adds a schedule whose first occurrence is the first after now; returns its id.
  int64_t AddSchedule(TSchedule schedule, const std::string& actor);

  // "Run now": an occurrence of the schedule due now, delivered by the next Tick.
  int64_t RunNow(int64_t scheduleId);

  // Makes the occurrences due by now, then delivers every occurrence claimable now, one after
  // the other. Returns how many attempts were made.
  int Tick();

  // What the page shows of a schedule: its next run and its latest outcomes.
  struct TScheduleView {
    TSchedule Schedule;
    std::string ReportName;
    std::vector<TOccurrence> Recent;
  };
  std::vector<TScheduleView> Overview(int recent = 5);

 private:
  void MakeDue(int64_t now);
  void Attempt(TOccurrence occurrence);
  void Log(const std::string& line) const;
  void Event(TDeliveryEvent event) const;
  void Step(std::string_view step) const;

  TStateStore& FState;
  TScheduledRunner& FRunner;
  TDeliverer& FDeliverer;
  TClock& FClock;
  TSchedulerOptions FOptions;
};

}  // namespace zk
