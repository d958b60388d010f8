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
// While it lives it is the data-access layer's SQL observer, so every execution reported to it
// is logged (ExecutarSQL, RefreshSQL, and what the host and the run-ahead report), in the order
// the data-access layer gives them (host/data/zkSQL.h: TzkSqlPlace).
class TSqlLog {
 public:
  // Opens (truncates) `file`; raises Exception naming it when it cannot be written.
  explicit TSqlLog(const std::filesystem::path& file);
  ~TSqlLog();
  TSqlLog(const TSqlLog&) = delete;
  TSqlLog& operator=(const TSqlLog&) = delete;

  // Flushes; raises Exception when something could not be written.
  void Close();

 private:
  void Observe(const TzkSqlExecution& execution);
  void Format(const TzkSqlExecution& execution);

  std::filesystem::path FFile;
  TStreamBuffer FBuffer{size_t{256} << 10};  // FOut's, until it is closed
  std::FILE* FOut = nullptr;
  std::string FLine;
  std::string FLastSql, FLastSqlJson;
};

}  // namespace zk
