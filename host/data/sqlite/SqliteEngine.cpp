// The SQLite row of the engine table: a database is a file, and any text that no other engine
// claims is its path. The driver is part of libzkhost.

#include "host/data/DatabaseAddress.h"
#include "host/data/Driver.h"
#include "host/data/sqlite/SqliteDriver.h"

namespace zk {

extern const TzkEngine kSqliteEngine;
const TzkEngine kSqliteEngine = {
    .Name = "sqlite",
    .Label = "SQLite",
    .Recognise = [](std::string_view) { return TzkClaim::Fallback; },
    .NamesFile = true,
    .Open = [](const TzkDatabaseAddress& address,
               const TzkOpenOptions& options) { return OpenSqliteConnection(address.File, options); },
    .Describe = nullptr,  // a path holds no secret: shown as it is
    .Plugin = {},
    .Waits = kWaitLock,
};

}  // namespace zk
