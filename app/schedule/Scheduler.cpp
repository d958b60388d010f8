/*
 * Turns due schedules into occurrences and takes each claimed occurrence through one attempt at
 * running its report and delivering the result. Tick drives it: MakeDue moves the schedules that
 * are due forward, then ClaimNext hands over occurrences until none is claimable, and Attempt
 * works through them. Progress is written to FState as it happens, so a restart or another server
 * can go on from what was recorded. Log, Event and Step report on the way and do nothing when
 * their callback is unset.
 */
#include "app/schedule/Scheduler.h"

#include <ctime>
#include <map>

#include "app/common/AppError.h"
#include "app/form/RelativeDates.h"
#include "platform/Exception.h"

namespace zk {
namespace {

// Keeps a reason on one line, as the log and the outcome texts expect; a "\r\n" becomes two
// spaces.
std::string OneLineText(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

int64_t TSystemClock::Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

// The four collaborators are held by reference, so they must outlive the scheduler.
TScheduler::TScheduler(TStateStore& state, TScheduledRunner& runner, TDeliverer& deliverer,
                       TClock& clock, TSchedulerOptions options)
    : FState(state), FRunner(runner), FDeliverer(deliverer), FClock(clock),
      FOptions(std::move(options)) {}

// Overwrites whatever NextDue the caller set, so a new schedule starts from its rule and the
// clock.
int64_t TScheduler::AddSchedule(TSchedule schedule, const std::string& actor) {
  schedule.NextDue = NextOccurrence(schedule.Rule, FClock.Now(), schedule.Zone);
  return FState.AddSchedule(schedule, actor);
}

int64_t TScheduler::RunNow(int64_t scheduleId) {
  const int64_t id = FState.AddManualOccurrence(scheduleId, FClock.Now());
  Log("schedule " + std::to_string(scheduleId) + ": run now");
  return id;
}

// Works from one reading of the clock, so all schedules are judged against the same moment.
void TScheduler::MakeDue(int64_t now) {
  for (const TSchedule& s : FState.ListSchedules()) {
    if (s.NextDue > now) continue;
    const int64_t latest = LatestOccurrence(s.Rule, now, s.Zone);
    const int64_t next = NextOccurrence(s.Rule, now, s.Zone);
    TOccurrence make;
    make.ScheduleId = s.Id;
    // Falls back to the stored time when the rule's latest occurrence is earlier. For a daily
    // 07:00 rule with NextDue on Monday and now at Wednesday 09:00, DueAt is Wednesday 07:00 and
    // the two before it are dropped.
    make.DueAt = latest >= s.NextDue ? latest : s.NextDue;
    // With a grace of 300, an occurrence made 300 seconds after its time is on time and one made
    // after 301 is late.
    make.Late = now - make.DueAt > FOptions.LateGrace;
    // Another server may have advanced it first: then it made the occurrence.
    if (FState.AdvanceSchedule(s.Id, s.NextDue, next, make)) {
      if (make.DueAt != s.NextDue) {
        Log("schedule " + std::to_string(s.Id) + ": occurrences from " +
            LocalTimeText(s.NextDue, s.Zone) + " missed; only the latest, " +
            LocalTimeText(make.DueAt, s.Zone) + ", runs");
      }
    }
  }
}

int TScheduler::Tick() {
  MakeDue(FClock.Now());
  int attempts = 0;
  // The clock is read again for each claim, so an occurrence that comes due, or whose retry time
  // arrives, while others are being delivered is still taken in this Tick.
  while (auto o = FState.ClaimNext(FClock.Now(), FOptions.Server, FOptions.Lease)) {
    Step("claimed");
    Attempt(*o);
    ++attempts;
  }
  return attempts;
}

void TScheduler::Attempt(TOccurrence o) {
  const std::string name =
      "occurrence " + std::to_string(o.Id) + " of schedule " + std::to_string(o.ScheduleId);
  std::string failure;
  bool refused = false;  // a usage error: trying again changes nothing
  const auto schedule = FState.FindSchedule(o.ScheduleId);
  const auto report = schedule ? FState.FindReport(schedule->ReportId) : std::nullopt;
  if (!schedule || !report) {
    // Closed without counting an attempt, since there is nothing left to run.
    o.State = TOccurrenceState::GivenUp;
    o.Outcome = "its schedule or saved report is gone";
    FState.FinishAttempt(o);
    Log(name + ": " + o.Outcome);
    Event({o.Id, o.ScheduleId, report ? report->Name : "", report ? report->Owner : "", "", "",
           "given up", o.Late, o.Manual, o.Attempts, 0, o.Outcome});
    return;
  }
  // Deliveries are keyed by the destination's position in the schedule's list, so that order is
  // what ties a recorded state to its destination.
  std::map<int, TDelivery> done;
  for (const TDelivery& d : FState.Deliveries(o.Id)) done[d.Index] = d;
  try {
    // Each occurrence resolves its dates on its own day, in the schedule's zone: a late one
    // reports on the day it was due.
    const TDateTime day = DayInZone(o.DueAt, schedule->Zone);
    // The owner's companies are asked for at each attempt, so a retry works with the bounds of
    // that moment. A refusal here raises EUsageError and ends in the handler below that gives up.
    const auto params = BoundToCompanies(
        report->Params,
        FOptions.Companies ? FOptions.Companies(report->Owner) : std::nullopt);
    const TRunResult run = FRunner.Run(*report, params, schedule->Format, day);
    Step("ran");
    for (int i = 0; i < static_cast<int>(schedule->Destinations.size()); ++i) {
      auto it = done.find(i);
      // A retry runs the report again but skips the destinations that already have it.
      if (it != done.end() && it->second.State == TDeliveryState::Sent) continue;
      const bool again = it != done.end() && it->second.State == TDeliveryState::Sending;
      const TDestination& destination = schedule->Destinations[i];
      FState.SetDelivery(o.Id, {i, TDeliveryState::Sending, again ? "sending again after an interruption" : "sending"});
      Step("sending");
      try {
        FDeliverer.Deliver(destination, {*report, *schedule, o, i, run});
      } catch (const Exception& e) {
        // One destination's failure does not stop the others. It goes back to Pending for the next
        // attempt, and the first reason is the one kept for the occurrence.
        const std::string why = OneLineText(e.Message());
        FState.SetDelivery(o.Id, {i, TDeliveryState::Pending, why});
        if (failure.empty()) failure = why;
        Log(name + ": " + destination.Kind + " failed: " + why);
        Event({o.Id, o.ScheduleId, report->Name, report->Owner, destination.Kind,
               destination.Target, "failed", o.Late, o.Manual, o.Attempts, 0, why});
        continue;
      }
      Step("accepted");
      FState.SetDelivery(o.Id, {i, TDeliveryState::Sent, again ? "delivered (sent again after an interruption)" : "delivered"});
      Step("recorded");
      Log(name + ": delivered to " + destination.Kind + (o.Late ? " (late)" : ""));
      Event({o.Id, o.ScheduleId, report->Name, report->Owner, destination.Kind,
             destination.Target, "delivered", o.Late, o.Manual, o.Attempts, 0, ""});
    }
  } catch (const EUsageError& e) {
    // This handler stands before the general one so that a usage error is marked refused instead
    // of being retried.
    failure = "the run was refused: " + OneLineText(e.Message());
    refused = true;
    Log(name + ": " + failure);
  } catch (const Exception& e) {
    failure = "the run failed: " + OneLineText(e.Message());
    Log(name + ": " + failure);
  }
  // Read after the run, so the backoff counts from the end of the attempt and not from the claim.
  const int64_t now = FClock.Now();
  if (failure.empty()) {
    o.State = TOccurrenceState::Done;
    o.Outcome = std::string("delivered") + (o.Late ? " (late)" : "");
  } else {
    ++o.Attempts;
    if (refused) {
      o.State = TOccurrenceState::GivenUp;
      o.Outcome = "given up: " + failure;
    } else if (o.Attempts > static_cast<int>(FOptions.Backoff.size())) {
      o.State = TOccurrenceState::GivenUp;
      o.Outcome = "given up after " + std::to_string(o.Attempts) + " attempts: " + failure;
    } else {
      // State stays as it was claimed, which is what lets ClaimNext find the occurrence again once
      // NextTryAt has come.
      o.NextTryAt = now + FOptions.Backoff[o.Attempts - 1];
      o.Outcome = "attempt " + std::to_string(o.Attempts) + " failed: " + failure +
                  "; next try at " + LocalTimeText(o.NextTryAt, schedule->Zone);
    }
    Log(name + ": " + o.Outcome);
    Event({o.Id, o.ScheduleId, report->Name, report->Owner, "", "",
           o.State == TOccurrenceState::GivenUp ? "given up" : "retry", o.Late, o.Manual,
           o.Attempts, o.NextTryAt, failure});
  }
  // Stores the result and ends the claim. Attempts reaches the state here, so an attempt cut short
  // by a crash is not counted.
  FState.FinishAttempt(o);
  Step("finished");
}

std::vector<TScheduler::TScheduleView> TScheduler::Overview(int recent) {
  std::vector<TScheduleView> out;
  // The schedule is moved into the view last, after its id has served both lookups.
  for (TSchedule& s : FState.ListSchedules()) {
    const auto report = FState.FindReport(s.ReportId);
    std::vector<TOccurrence> last = FState.RecentOccurrences(s.Id, recent);
    out.push_back({std::move(s), report ? report->Name : std::string(), std::move(last)});
  }
  return out;
}

void TScheduler::Log(const std::string& line) const {
  if (FOptions.Log) FOptions.Log(line);
}

void TScheduler::Event(TDeliveryEvent event) const {
  if (FOptions.Event) FOptions.Event(event);
}

void TScheduler::Step(std::string_view step) const {
  if (FOptions.Step) FOptions.Step(step);
}

}  // namespace zk
