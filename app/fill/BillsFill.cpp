#include "app/fill/BillsFill.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "app/fill/BillsQuery.h"
#include "app/common/SqlLog.h"
#include "host/data/FaultInjection.h"
#include "platform/Exception.h"

namespace zk {

TBillsFill::TBillsFill(TzkrwReport& report, TzkConnection& connection, std::string sql,
                       TSqlLog* log)
    : FReport(report),
      FConnection(connection),
      FSql(std::move(sql)),
      FLog(log),
      FTarget(&report.MainDataSet()) {
  if (std::thread::hardware_concurrency() > 1 && !TzkFaultInjector::Armed()) {
    try {
      FReader = connection.OpenSnapshotReader();
    } catch (const Exception&) {
      FReader.reset();
    }
  }
  if (FReader) {
    try {
      FThread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      FReader.reset();
    }
  }
  if (!FThread.joinable()) {
    FillBills(report, connection, FSql, log);
    return;
  }
  FPending = true;
  if (FLog != nullptr) FLog->Hold();
  FReport.SetMainDataSetFill([this] { Complete(); });
}

TBillsFill::~TBillsFill() {
  if (!FPending) return;
  FReport.SetMainDataSetFill(nullptr);
  Stop();
  if (FLog == nullptr) return;
  if (!FFailed) {
    LogFill();  // the query did run, before the failure that ended the run
  } else {
    FLog->Release();
  }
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
  if (FThread.joinable()) {
    InterruptUntil(*FReader, FFinished);
    FThread.join();
  }
  FReader.reset();
}

void TBillsFill::Complete() {
  if (!FPending) return;
  FPending = false;
  FReport.SetMainDataSetFill(nullptr);
  if (FThread.joinable()) FThread.join();
  FReader.reset();
  if (FFailed) {
    try {
      FillBills(FReport, FConnection, FSql, FLog);
    } catch (...) {
      if (FLog != nullptr) FLog->Release();
      throw;
    }
    return;
  }
  if (FLog != nullptr) LogFill();
}

void TBillsFill::LogFill() {
  TzkSqlExecution execution;
  execution.Sql = FSql;
  execution.Rows = FTarget->RecordCount();
  execution.Milliseconds = FMilliseconds;
  FLog->Write(execution);  // and then what the module ran meanwhile
}

}  // namespace zk
