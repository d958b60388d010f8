/*
 * Looks for a bad date ahead of time on a second connection, and falls back to the run's own in
 * Complete. A null FThread there means that nothing was checked ahead, whatever the cause.
 */
#include "app/fill/DateCheck.h"

#include <utility>

#include "platform/Exception.h"

namespace zk {

TDateCheck::TDateCheck(TzkConnection& connection, std::string table, std::string column)
    : FConnection(connection), FTable(std::move(table)), FColumn(std::move(column)) {
  FNeeded = !connection.KeepsDeclaredTypes();
  if (!FNeeded || HelperThreads() <= 0) return;
  try {
    FReader = connection.OpenSnapshotReader();
  } catch (const Exception&) {
    FReader.reset();  // the run's connection checks, in Complete
  }
  if (!FReader) return;
  // When no thread starts, the body is called with false and skips the check, which is then left
  // to Complete.
  FThread = std::make_unique<THelperThread>([this](bool onHelper) {
    if (onHelper) Run();
  });
  if (!FThread->OnHelper()) {
    FThread.reset();
    FReader.reset();
  }
}

TDateCheck::~TDateCheck() { Stop(); }

void TDateCheck::Run() {
  try {
    FMessage = FReader->FindBadDate(FTable, FColumn);
  } catch (...) {
    FFailed = true;  // the run's connection checks again and raises its error
  }
  // Set last, even after a failure, since Stop interrupts the reader until it sees this.
  FFinished.store(true, std::memory_order_release);
}

void TDateCheck::Stop() {
  if (FThread && FThread->OnHelper()) InterruptUntil(*FReader, FFinished);
  FThread.reset();
  FReader.reset();
}

void TDateCheck::Complete() {
  if (!FNeeded) return;
  const bool ahead = FThread != nullptr;
  if (FThread) FThread->Join();
  FThread.reset();
  FReader.reset();
  if (!ahead || FFailed) FMessage = FConnection.FindBadDate(FTable, FColumn);
  if (!FMessage.empty()) throw EDatabaseError(FMessage);
}

}  // namespace zk
