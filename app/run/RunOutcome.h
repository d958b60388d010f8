#pragma once

// How a run, or a command, ended, and what that is for each caller: the exit status of
// zkhost and the status of an HTTP answer. OutcomeOfFailure is the one place where an
// exception becomes an outcome.

#include <cstdint>
#include <exception>
#include <string>

namespace zk {

class TRunControl;

enum class TRunEnd {
  Done,        // the document is written
  UsageError,  // the command line or a parameter is wrong (EUsageError)
  Failed,      // the run failed (any other exception)
  Cancelled,   // stopped on request: a person's Cancel, a time limit, a stop signal
  ShutDown,    // stopped because the server is stopping
};

// zkhost's exit status for a command or run that ended so: 0 done, 2 a usage error, 1
// otherwise.
int ExitStatusOf(TRunEnd end);
// The status of the HTTP answer for a run that ended so: 200 done, 400 a usage error, 503
// the server stopping (try again later), 500 otherwise.
int HttpStatusOf(TRunEnd end);

struct TRunOutcome {
  TRunEnd End = TRunEnd::Done;
  std::string Message;  // what went wrong; empty when Done
  int Pages = 0;        // of a run that is Done
  uint64_t Bytes = 0;   // of the document, where its output can tell (a file); else 0

  bool Succeeded() const { return End == TRunEnd::Done; }
  int ExitStatus() const { return ExitStatusOf(End); }
  int HttpStatus() const { return HttpStatusOf(End); }
};

// The outcome of the exception `failure` (not null), raised by a run watched by `control`
// (or by none): an ERunCancelled ends Cancelled or ShutDown by the control's cause, an
// EUsageError as a usage error, every other exception as a failure. The message is the
// exception's own, as it stands.
TRunOutcome OutcomeOfFailure(std::exception_ptr failure, const TRunControl* control = nullptr);

}  // namespace zk
