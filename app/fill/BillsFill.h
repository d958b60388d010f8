#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "host/data/Connection.h"
#include "host/data/zkClientDataSet.h"
#include "host/data/zkSQL.h"
#include "host/report/zkrwReport.h"
#include "platform/Parallel.h"

namespace zk {

// The bills of a run, filled while the module starts: the bills query runs on a helper thread
// (platform/Parallel.h), on a second connection that reads the run's snapshot
// (TzkConnection::OpenSnapshotReader), into the report's main dataset, which the report hands
// out only once the fill has ended (TzkrwReport::SetMainDataSetFill). So the module's first
// statement runs beside the bills query instead of after it. Where there is no such connection
// (a PostgreSQL standby, a SQLite write-ahead log, a database in memory) or the policy allows
// no helper thread, the bills are filled at once, as FillBills fills them; where the thread
// cannot start, the fill runs at once on the second connection.
//
// The SQL observer sees the run's order: the bills query first (its place is kept,
// TzkSqlPlace), then what the module ran meanwhile. When the fill ahead fails, the bills query
// runs again on the run's connection, so that the error is that connection's own.
class TBillsFill {
 public:
  TBillsFill(TzkrwReport& report, TzkConnection& connection, std::string sql);
  // Stops a fill still running (a run that failed): the main dataset is not to be read then.
  ~TBillsFill();
  TBillsFill(const TBillsFill&) = delete;
  TBillsFill& operator=(const TBillsFill&) = delete;

  // Whether the bills are being filled ahead and are not complete yet.
  bool Pending() const { return FPending; }

  // Ends the fill: waits for it, and raises its error. The report calls it at the first
  // reading of its main dataset; the host calls it after Imprimir, for a run that read none.
  void Complete();

 private:
  void Run();
  void Stop();
  TzkSqlExecution Execution() const;

  TzkrwReport& FReport;
  TzkConnection& FConnection;
  std::string FSql;
  TzkClientDataSet* FTarget;  // the report's main dataset: the thread's until it has ended
  std::unique_ptr<TzkConnection> FReader;
  std::unique_ptr<TzkSqlPlace> FPlace;  // the bills query's place in the SQL log
  bool FPending = false;                // filled ahead, not completed
  // Written by the thread, read once it has ended.
  bool FFailed = false;
  double FMilliseconds = 0.0;
  std::atomic<bool> FFinished{false};
  std::unique_ptr<THelperThread> FThread;
};

}  // namespace zk
