#pragma once

// The server's state in a SQLite file (TStateStore). The file is opened in WAL mode with a
// busy timeout, so that a reader never waits on a writer and a second process waits its turn;
// the schema's version is PRAGMA user_version, migrated step by step on open inside one
// transaction. Written with SQLite's C API: the host's data access (host/data) opens read-only
// report sessions, and the state is the one database the server writes.

#include <memory>
#include <string>

#include "app/schedule/StateStore.h"

namespace zk {

std::unique_ptr<TStateStore> OpenSqliteState(const std::string& file);

// The schema version this build writes.
int SqliteStateVersion();

}  // namespace zk
