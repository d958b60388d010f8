#include "app/fill/BillsFill.h"

#include <chrono>
#include <utility>

#include "app/fill/BillsQuery.h"
#include "platform/Exception.h"

namespace zk {

TBillsFill::TBillsFill(TzkrwReport& report, TzkConnection& connection, std::string sql)
    : FReport(report), FConnection(connection), FSql(std::move(sql)), FTarget(&report.MainDataSet()) {
  if (HelperThreads() > 0) {
    try {
      FReader = connection.OpenSnapshotReader();
    } catch (const Exception&) {
      FReader.reset();  // the run's connection fills the bills
    }
  }
  if (!FReader) {
    FillBills(report, connection, FSql);
    return;
  }
  FPlace = std::make_unique<TzkSqlPlace>();
  FPending = true;
  FReport.SetMainDataSetFill([this] { Complete(); });
  FThread = std::make_unique<THelperThread>([this](bool) { Run(); });
}

TBillsFill::~TBillsFill() {
  if (!FPending) return;
  FReport.SetMainDataSetFill(nullptr);
  Stop();
  // The query did run, before the failure that ended the run; otherwise its place is given up.
  if (!FFailed) FPlace->Report(Execution());
  FPlace.reset();
}

void TBillsFill::Run() {
  const auto started = std::chrono::steady_clock::now();
  try {
    FReader->Prepare(FSql)->ExecuteInto({}, *FTarget);
  } catch (...) {
    FFailed = true;  // the run's connection executes the query again and raises its error
  }
  FMilliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  FFinished.store(true, std::memory_order_release);
}

void TBillsFill::Stop() {
  if (FThread && FThread->OnHelper()) InterruptUntil(*FReader, FFinished);
  FThread.reset();
  FReader.reset();
}

void TBillsFill::Complete() {
  if (!FPending) return;
  FPending = false;
  FReport.SetMainDataSetFill(nullptr);
  FThread.reset();  // joins
  FReader.reset();
  std::unique_ptr<TzkSqlPlace> place = std::move(FPlace);
  if (FFailed) {
    FillBills(FReport, FConnection, FSql, place.get());  // its error, or its rows
    return;
  }
  place->Report(Execution());
}

TzkSqlExecution TBillsFill::Execution() const {
  TzkSqlExecution execution;
  execution.Sql = FSql;
  execution.Rows = FTarget->RecordCount();
  execution.Milliseconds = FMilliseconds;
  return execution;
}

}  // namespace zk
