#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/common/StreamBuffer.h"
#include "host/data/Connection.h"

namespace zk {

// The --sql-log writer: one JSON line per statement executed,
//   {"sql": "...", "params": [...], "rows": N, "ms": T}
// params as JSON numbers, texts (dates as YYYY-MM-DD, date-times with the time) or null.
// While it lives it is the data-access layer's SQL observer, so every ExecutarSQL and
// RefreshSQL execution is logged; the host logs the statements it runs itself with Write.
class TSqlLog {
 public:
  // Opens (truncates) `file`; raises Exception naming it when it cannot be written.
  explicit TSqlLog(const std::filesystem::path& file);
  ~TSqlLog();
  TSqlLog(const TSqlLog&) = delete;
  TSqlLog& operator=(const TSqlLog&) = delete;

  // Writes the line of `execution`, and then the lines held since Hold.
  void Write(const TzkSqlExecution& execution);
  // From now on the executions the observer reports are held, to follow the line of the
  // next Write (a statement that runs beside others but comes first in the run's order).
  void Hold();
  // Writes the lines held, when the line they were to follow will not come.
  void Release();
  // Flushes; raises Exception when something could not be written.
  void Close();

 private:
  void Observe(const TzkSqlExecution& execution);
  void Format(const TzkSqlExecution& execution);

  std::filesystem::path FFile;
  TStreamBuffer FBuffer{size_t{256} << 10};  // FOut's, until it is closed
  std::FILE* FOut = nullptr;
  std::string FLine;
  bool FHolding = false;
  std::string FHeld;
  std::string FLastSql, FLastSqlJson;
};

}  // namespace zk
