#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/StreamBuffer.h"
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

  void Write(const TzkSqlExecution& execution);
  // Flushes; raises Exception when something could not be written.
  void Close();

 private:
  std::filesystem::path FFile;
  TStreamBuffer FBuffer{size_t{256} << 10};  // FOut's, until it is closed
  std::FILE* FOut = nullptr;
  std::string FLine;
  std::string FLastSql, FLastSqlJson;
};

}  // namespace zk
