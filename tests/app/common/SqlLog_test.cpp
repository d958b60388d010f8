// The --sql-log writer: every execution reported while it lives is one line, in the order
// reported, and the lines are the same whether a helper thread makes and writes them or the
// reporting thread does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/SqlLog.h"
#include "host/data/zkSQL.h"
#include "platform/Parallel.h"
#include "platform/Variant.h"

namespace zk {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SqlLog, ManyExecutionsAreLinesInTheirOrderWithOrWithoutAWriterThread) {
  const fs::path dir = fs::temp_directory_path() / ("zk-sqllog-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // More executions than the writer is handed at once; a lookup repeated thousands of times
  // with another statement now and then, as a run reports them.
  constexpr int kExecutions = 5000;
  const auto sqlOf = [](int i) {
    return std::string(i % 700 == 0 ? "select B from T where K = :k" : "select A from T where K = :k");
  };
  std::vector<std::string> logs[2];
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "a writer thread" : "no helper thread");
    THelperThreadsScope helpers(way == 0 ? 8 : 0);
    const fs::path file = dir / ("run" + std::to_string(way) + ".sql.jsonl");
    {
      TSqlLog log(file);
      for (int i = 0; i < kExecutions; ++i) {
        TzkSqlExecution execution;
        execution.Sql = sqlOf(i);
        execution.Params = {Variant(static_cast<long long>(i)), Variant("n" + std::to_string(i))};
        execution.Rows = i % 3;
        execution.Milliseconds = i / 1000.0;
        ReportSqlExecution(std::move(execution));
      }
      log.Close();
    }
    logs[way] = Lines(file);
    ASSERT_EQ(logs[way].size(), static_cast<size_t>(kExecutions));
    for (int i = 0; i < kExecutions; i += 499) {
      SCOPED_TRACE(i);
      std::ostringstream expected;
      expected << "{\"sql\": \"" << sqlOf(i) << "\", \"params\": [" << i << ", \"n" << i
               << "\"], \"rows\": " << i % 3 << ", \"ms\": " << i / 1000 << "." << i / 100 % 10
               << i / 10 % 10 << i % 10 << "}";
      EXPECT_EQ(logs[way][static_cast<size_t>(i)], expected.str());
    }
  }
  EXPECT_EQ(logs[0], logs[1]);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zk
