#pragma once

// sum() that refuses what is not a number, for the connections a report reads through.
//
// The engine's own sum() takes a text by its leading digits ('12,50' adds 12, a word adds 0)
// and a blob as the number its bytes begin with, so that an amount stored in another form
// silently changes a total. The sum registered here (an application-defined function of the
// same name and argument count replaces the built-in on its connection) adds exactly as the
// built-in of the linked library does, integers with the error "integer overflow", and is
// usable as a window function as the built-in is; but a text that the engine does not take
// as a number as it stands, or a blob, makes it fail. Its error message carries the value
// (StrictSumFailure reads it back), so that the driver can name the row that holds it
// (SqliteBadValue.h).

#include <sqlite3.h>

#include <optional>
#include <string_view>

#include "host/data/sqlite/SqliteBadValue.h"

namespace zk::sqlite {

// Replaces sum(X) on `db`. Returns false when the engine refused it (the built-in then stays).
bool RegisterStrictSum(sqlite3* db);

// The value that the strict sum refused, when `message` (sqlite3_errmsg of a failed step) is
// that refusal.
std::optional<TBadValue> StrictSumFailure(std::string_view message);

}  // namespace zk::sqlite
