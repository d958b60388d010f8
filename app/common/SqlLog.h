#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/common/WholeFile.h"
#include "host/data/Connection.h"

namespace zk {

// The --sql-log writer: one JSON line per statement executed,
//   {"sql": "...", "params": [...], "rows": N, "ms": T}
// params as JSON numbers, texts (dates as YYYY-MM-DD, date-times with the time) or null.
// While it lives it is the data-access layer's SQL observer, so every execution reported to it
// is logged (ExecutarSQL, RefreshSQL, and what the host and the run-ahead report), in the order
// the data-access layer gives them (host/data/zkSQL.h: TzkSqlPlace).
class TSqlLog {
 public:
  // Opens `file` (a TWholeFile: what was there stays until the log is put in place); raises
  // Exception naming it when it cannot be written.
  explicit TSqlLog(const std::filesystem::path& file);
  // A log not closed (a run that failed or was stopped) is dropped: what was at the file before
  // stays as it was.
  ~TSqlLog();
  TSqlLog(const TSqlLog&) = delete;
  TSqlLog& operator=(const TSqlLog&) = delete;

  // Puts the log in place; raises Exception when something could not be written.
  void Close();

 private:
  void Observe(const TzkSqlExecution& execution);
  void Format(const TzkSqlExecution& execution);

  std::optional<TWholeFile> FFile;
  std::FILE* FOut = nullptr;  // FFile's, until it is closed
  std::string FLine;
  std::string FLastSql, FLastSqlJson;
};

}  // namespace zk
