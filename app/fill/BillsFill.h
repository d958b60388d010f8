#pragma once

#include <memory>
#include <string>

#include "host/data/Connection.h"
#include "host/data/ahead/SnapshotJob.h"
#include "host/data/zkClientDataSet.h"
#include "host/data/zkSQL.h"
#include "host/report/zkrwReport.h"

namespace zk {

// The bills of a run, filled while the module starts: the bills query runs as a job on the
// run's snapshot (TzkSnapshotJob), into the report's main dataset, which the report hands out
// only once the fill has ended (TzkrwReport::SetMainDataSetFill). So the module's first
// statement runs beside the bills query instead of after it. Where the job does not start (a
// PostgreSQL standby, a SQLite write-ahead log, a database in memory, a policy of no helper
// thread), the bills are filled at once, as FillBills fills them.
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
  bool Pending() const { return FJob != nullptr; }

  // Ends the fill: waits for it, and raises its error. The report calls it at the first
  // reading of its main dataset; the host calls it after Imprimir, for a run that read none.
  void Complete();

 private:
  TzkSqlExecution Execution(double milliseconds) const;

  TzkrwReport& FReport;
  TzkConnection& FConnection;
  std::string FSql;
  TzkClientDataSet* FTarget;  // the report's main dataset: the job's until it has ended
  std::unique_ptr<TzkSqlPlace> FPlace;  // the bills query's place in the SQL log
  std::unique_ptr<TzkSnapshotJob> FJob;  // filling ahead, not completed
};

}  // namespace zk
