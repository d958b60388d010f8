/*
 * Turns the exception that ended a run into an outcome, and an outcome's end into an exit status
 * or an HTTP status.
 */
#include "app/run/RunOutcome.h"

#include "app/common/AppError.h"
#include "app/run/RunControl.h"

namespace zk {

int ExitStatusOf(TRunEnd end) {
  switch (end) {
    case TRunEnd::Done:
      return 0;
    case TRunEnd::UsageError:
      return 2;
    case TRunEnd::Failed:
    case TRunEnd::Cancelled:
    case TRunEnd::ShutDown:
      return 1;
  }
  // Reached only by a value outside the enumerators, which counts as a failure.
  return 1;
}

int HttpStatusOf(TRunEnd end) {
  switch (end) {
    case TRunEnd::Done:
      return 200;
    case TRunEnd::UsageError:
      return 400;
    case TRunEnd::ShutDown:
      return 503;
    case TRunEnd::Failed:
    case TRunEnd::Cancelled:
      return 500;
  }
  return 500;
}

TRunOutcome OutcomeOfFailure(std::exception_ptr failure, const TRunControl* control) {
  TRunOutcome outcome;
  try {
    // Rethrown so that the handlers can sort it by type. The first match wins, so ERunCancelled
    // must stand before its base Exception, or a cancelled run would be reported as Failed.
    std::rethrow_exception(failure);
  } catch (const ERunCancelled& e) {
    // Without a control the cause is unknown, and the run ends as Cancelled.
    const bool shutdown = control != nullptr && control->Cause() == TCancelCause::Shutdown;
    outcome.End = shutdown ? TRunEnd::ShutDown : TRunEnd::Cancelled;
    outcome.Message = e.Message();
  } catch (const EUsageError& e) {
    outcome.End = TRunEnd::UsageError;
    outcome.Message = e.Message();
  } catch (const Exception& e) {
    outcome.End = TRunEnd::Failed;
    outcome.Message = e.Message();
  } catch (const std::exception& e) {
    outcome.End = TRunEnd::Failed;
    outcome.Message = e.what();
  } catch (...) {
    outcome.End = TRunEnd::Failed;
    outcome.Message = "the run failed for a reason it did not give";
  }
  return outcome;
}

}  // namespace zk
