#pragma once

// The parameters a request carries, as the `-p NAME=VALUE` of a command line: in the order
// given, names and values percent-decoded. Their number and sizes are limited, so that no
// request makes the server hold or check more than a form ever needs.

#include <string>
#include <string_view>
#include <vector>

#include "app/form/ParamForm.h"

namespace zk {

inline constexpr size_t kMaxRequestParams = 64;
inline constexpr size_t kMaxParamBytes = 2048;  // a name or a value

// Parses a query string ("a=1&b=x%20y", without the '?'); '+' is a blank. Empty pieces are
// skipped. Raises EUsageError for a malformed escape, a piece without '=' or an empty name,
// more than kMaxRequestParams pieces or a name or value longer than kMaxParamBytes.
std::vector<TParamAssignment> ParseQueryParams(std::string_view query);

// Checks the number and sizes of assignments that arrived another way (a JSON body), as
// ParseQueryParams does.
void CheckRequestParams(const std::vector<TParamAssignment>& params);

// The query string of `params` (names and values percent-encoded, in order).
std::string QueryString(const std::vector<TParamAssignment>& params);

}  // namespace zk
