#include "app/schedule/StateStore.h"

#include "app/common/AppError.h"
#include "app/schedule/PgState.h"
#include "app/schedule/SqliteState.h"

namespace zk {

std::unique_ptr<TStateStore> OpenStateStore(const std::string& text) {
  if (text.empty()) throw EUsageError("--state: give the state database's file");
  if (text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0) {
    return OpenPgState(text);
  }
  return OpenSqliteState(text);
}

const char* OccurrenceStateName(TOccurrenceState state) {
  switch (state) {
    case TOccurrenceState::Pending: return "pending";
    case TOccurrenceState::Done: return "done";
    case TOccurrenceState::GivenUp: return "given-up";
  }
  return "";
}

const char* DeliveryStateName(TDeliveryState state) {
  switch (state) {
    case TDeliveryState::Pending: return "pending";
    case TDeliveryState::Sending: return "sending";
    case TDeliveryState::Sent: return "sent";
  }
  return "";
}

}  // namespace zk
