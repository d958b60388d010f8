#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/data/Connection.h"
#include "platform/Export.h"

namespace zk {

// Engine drivers register themselves here (from a static initialiser of their own file), so
// that OpenConnection finds them without knowing them. `claims` answers whether a database
// text is for this driver ("postgresql://..." for PostgreSQL); the first driver registered
// that claims it opens it. The SQLite driver claims what no other driver does.
using TzkDriverFactory =
    std::function<std::unique_ptr<TzkConnection>(const std::string& database,
                                                  const TzkOpenOptions& options)>;
// `describe`, when given, turns a database text the driver claims into one fit for messages
// (its secrets masked); see DescribeDatabase.
using TzkDriverDescriber = std::function<std::string(const std::string& database)>;
ZK_API void RegisterDriver(std::string name, std::function<bool(const std::string&)> claims,
                           TzkDriverFactory factory, TzkDriverDescriber describe = {});

// True for "postgresql://", "postgres://" URIs and key=value connection strings ("host=...").
ZK_API bool IsPostgresDatabaseText(const std::string& database);

}  // namespace zk
