#pragma once

#include <string>
#include <vector>

#include "app/form/ParamForm.h"

namespace zk {

// The `zkhost print` command line that prints what the browser interface runs for `params`
// in `format` (the word of --format, FormatOptionWord: "" for the default format), for a POSIX shell: every word
// that needs it in single quotes. The database is named as DescribeDatabase names it, so a
// PostgreSQL password never shows.
std::string PrintCommand(const std::string& database, const std::vector<TParamAssignment>& params,
                         const std::string& format = "");

// `word` as one word of a POSIX shell command.
std::string ShellQuoted(const std::string& word);

}  // namespace zk
