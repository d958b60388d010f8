#include "host/data/ahead/SnapshotJob.h"

#include <chrono>
#include <utility>

#include "platform/Exception.h"

namespace zk {

TzkSnapshotJob::TzkSnapshotJob(TzkConnection& connection, TWork work) : FWork(std::move(work)) {
  if (HelperThreads() == 0) return;
  try {
    FReader = connection.OpenSnapshotReader();
  } catch (const Exception&) {
    FReader.reset();  // the caller does the work on its own connection
  }
  if (!FReader) return;
  FStarted = true;
  FThread = std::make_unique<THelperThread>([this](bool) { Run(*FReader); });
}

TzkSnapshotJob::~TzkSnapshotJob() { Stop(); }

void TzkSnapshotJob::Run(TzkConnection& reader) {
  const auto started = std::chrono::steady_clock::now();
  try {
    FWork(reader);
    FSucceeded = true;
  } catch (...) {
    FSucceeded = false;  // the caller does the work again and sees its own error
  }
  FMilliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  FFinished.store(true, std::memory_order_release);
}

bool TzkSnapshotJob::Wait() {
  FThread.reset();  // joins
  FReader.reset();
  return FSucceeded;
}

bool TzkSnapshotJob::Stop() {
  if (FThread && FThread->OnHelper()) InterruptUntil(*FReader, FFinished);
  return Wait();
}

}  // namespace zk
