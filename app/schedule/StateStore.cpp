/*
 * Picks the engine that holds the state from the form of its address, and supplies an ownership
 * check for changes to reports and the names of states. The two name functions are the inverse of
 * OccurrenceStateOf and DeliveryStateOf, so a name changed here must change there too.
 */
#include "app/schedule/StateStore.h"

#include "app/common/AppError.h"
#include "app/schedule/PgState.h"
#include "app/schedule/SqliteState.h"
#include "host/data/DatabaseAddress.h"

namespace zk {

std::unique_ptr<TStateStore> OpenStateStore(const std::string& text) {
  if (text.empty()) throw EUsageError("--state: give the state database's file");
  // The engine table tells a file from a server, as it does for --db.
  if (!ParseDatabaseAddress(text).NamesFile()) return OpenPgState(text);
  return OpenSqliteState(text);
}

// Shared is not consulted: another user's report raises even when it is shared.
TSavedReport TStateStore::OwnedReport(int64_t id, const std::string& actor) {
  auto r = FindReport(id);
  if (!r) throw EUsageError("saved report " + std::to_string(id) + ": there is no such report");
  if (r->Owner != actor) {
    throw EUsageError("saved report \"" + r->Name + "\" is " + r->Owner +
                      "'s: only its owner changes it");
  }
  return *r;
}

const char* OccurrenceStateName(TOccurrenceState state) {
  switch (state) {
    case TOccurrenceState::Pending: return "pending";
    case TOccurrenceState::Done: return "done";
    case TOccurrenceState::GivenUp: return "given-up";
  }
  // Reached only by a value outside the enum.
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
