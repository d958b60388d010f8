#pragma once

// The SQLite driver, private to host/data: the engine table's SQLite row (SqliteEngine.cpp)
// opens its databases with it.

#include <memory>
#include <string>

#include "host/data/Connection.h"

namespace zk {

// Opens the SQLite file `path`: read-only (SQLITE_OPEN_READONLY) unless options.ReadOnly is
// false; a missing file is an error naming it unless options.Create. The file is checked at
// once with a cheap query, so a file that is no database fails here, not at the first report
// statement. Raises EDatabaseError `Could not open SQLite database "<path>": <reason>`.
std::unique_ptr<TzkConnection> OpenSqliteConnection(const std::string& path,
                                                    const TzkOpenOptions& options);

}  // namespace zk
