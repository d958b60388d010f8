/*
 * Starts the bills query as a snapshot job and settles it once: in Complete, in the destructor, or
 * straight in the constructor when the job does not start. A non-null FJob marks a fill that is
 * still open, and both ways of ending it first take back the callback, which captures this object.
 */
#include "app/fill/BillsFill.h"

#include <utility>

#include "app/fill/BillsQuery.h"

namespace zk {

TBillsFill::TBillsFill(TzkrwReport& report, TzkConnection& connection, std::string sql)
    : FReport(report), FConnection(connection), FSql(std::move(sql)), FTarget(&report.MainDataSet()) {
  FJob = std::make_unique<TzkSnapshotJob>(
      connection, [this](TzkConnection& reader) { reader.Prepare(FSql)->ExecuteInto({}, *FTarget); });
  if (!FJob->Started()) {
    FJob.reset();
    FillBills(report, connection, FSql);
    return;
  }
  FPlace = std::make_unique<TzkSqlPlace>();
  FReport.SetMainDataSetFill([this] { Complete(); });
}

TBillsFill::~TBillsFill() {
  if (!FJob) return;
  FReport.SetMainDataSetFill(nullptr);
  // The query did run, before the failure that ended the run; otherwise its place is given up.
  if (FJob->Stop()) FPlace->Report(Execution(FJob->Milliseconds()));
  FJob.reset();
  FPlace.reset();
}

void TBillsFill::Complete() {
  if (!FJob) return;
  FReport.SetMainDataSetFill(nullptr);
  // Moving the job out makes Pending false and a second Complete return at once, even when the
  // refill below raises.
  std::unique_ptr<TzkSnapshotJob> job = std::move(FJob);
  std::unique_ptr<TzkSqlPlace> place = std::move(FPlace);
  if (!job->Wait()) {
    FillBills(FReport, FConnection, FSql, place.get());  // its error, or its rows
    return;
  }
  place->Report(Execution(job->Milliseconds()));
}

TzkSqlExecution TBillsFill::Execution(double milliseconds) const {
  TzkSqlExecution execution;
  execution.Sql = FSql;
  execution.Rows = FTarget->RecordCount();
  execution.Milliseconds = milliseconds;
  return execution;
}

}  // namespace zk
