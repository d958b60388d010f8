/*
 * Runs FindBadDate as a snapshot job that leaves its answer in FMessage, which Complete reads
 * after the wait and raises when not empty.
 */
#include "app/fill/DateCheck.h"

#include <utility>

#include "platform/Exception.h"

namespace zk {

TDateCheck::TDateCheck(TzkConnection& connection, std::string table, std::string column)
    : FConnection(connection), FTable(std::move(table)), FColumn(std::move(column)) {
  FNeeded = !connection.KeepsDeclaredTypes();
  if (!FNeeded) return;
  FJob = std::make_unique<TzkSnapshotJob>(connection, [this](TzkConnection& reader) {
    FMessage = reader.FindBadDate(FTable, FColumn);
  });
}

void TDateCheck::Complete() {
  if (!FNeeded) return;
  std::unique_ptr<TzkSnapshotJob> job = std::move(FJob);
  // With no job left, as on a second call, the column is read here again.
  if (!job || !job->Wait()) FMessage = FConnection.FindBadDate(FTable, FColumn);
  if (!FMessage.empty()) throw EDatabaseError(FMessage);
}

}  // namespace zk
