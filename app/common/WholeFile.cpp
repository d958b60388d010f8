/*
 * Guards a target file by letting only Commit touch it. The constructor sorts the path by kind and
 * leaves FTemp empty just for a device, which InPlace then reads to choose between flushing the
 * stream and renaming the hidden file. Stream, stop handle and hidden name are given up together,
 * so a second Commit or Discard, or the destructor after either, finds nothing to do. One
 * process-wide lock and flag let a stop request shut out later commits.
 */
#include "app/common/WholeFile.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/Exception.h"
#include "platform/os/FileReplace.h"
#include "platform/os/Process.h"
#include "platform/os/StopSignals.h"

namespace zk {

namespace {

// Held by a Commit while it puts its file in place, and by RefuseCommits.
std::mutex gCommitLock;
// Read and set under gCommitLock, and never reset.
bool gCommitsRefused = false;

}  // namespace

TWholeFile::TWholeFile(const std::filesystem::path& path, std::string name, size_t bufferSize)
    : FName(std::move(name)), FBuffer(bufferSize) {
  const os::TFileTarget target = os::InspectTarget(path);
  using TKind = os::TFileTarget::TKind;
  switch (target.Kind) {
    case TKind::Directory:
      throw Exception(std::strerror(EISDIR));
    case TKind::Device:
      FStream = os::OpenFile(path, "wb");
      if (FStream == nullptr) throw Exception(std::strerror(errno));
      break;
    case TKind::Regular:
    case TKind::Missing:
      // A file that may not be written is not replaced either, as writing it in place would
      // fail.
      if (!target.Writable) throw Exception(std::strerror(EACCES));
      FTarget = target.File;
      FStream = os::CreateBeside(FTarget, FTemp);
      if (FStream == nullptr) throw Exception(std::strerror(errno));
      FStopHandle = os::RemoveWhenStopped(FTemp);
      break;
  }
  FBuffer.Attach(FStream);
}

TWholeFile::~TWholeFile() {
  Discard();
}

void TWholeFile::Commit() {
  if (FStream == nullptr) return;
  std::FILE* stream = FStream;
  FStream = nullptr;
  if (InPlace()) {
    // errno is kept before fclose can overwrite it, and the stream is closed even when the flush
    // failed.
    const bool failed = std::fflush(stream) != 0 || std::ferror(stream) != 0;
    const int error = errno;
    if (std::fclose(stream) != 0 && !failed) {
      throw Exception("cannot write " + FName + ": " + std::strerror(errno));
    }
    if (failed) throw Exception("cannot write " + FName + ": " + std::strerror(error));
    return;
  }
  // Held across PutInPlace, so RefuseCommits returns only when the target is either replaced or
  // out of reach.
  std::lock_guard<std::mutex> lock(gCommitLock);
  if (gCommitsRefused) {
    std::fclose(stream);
    Discard();
    throw Exception("stopped before " + FName + " was written");
  }
  const bool placed = os::PutInPlace(stream, FTemp, FTarget);
  const int error = errno;
  if (!placed) {
    Discard();
    throw Exception("cannot write " + FName + ": " + std::strerror(error));
  }
  // The hidden name is gone now, so it is withdrawn from the stop list and cleared, which leaves
  // Discard nothing to remove.
  os::KeepWhenStopped(FStopHandle);
  FStopHandle = -1;
  FTemp.clear();
}

void TWholeFile::Discard() {
  if (FStream != nullptr) {
    std::fclose(FStream);
    FStream = nullptr;
  }
  if (!FTemp.empty()) {
    std::error_code error;
    std::filesystem::remove(FTemp, error);
    os::KeepWhenStopped(FStopHandle);
    FStopHandle = -1;
    FTemp.clear();
  }
}

void TWholeFile::RefuseCommits() {
  std::lock_guard<std::mutex> lock(gCommitLock);
  gCommitsRefused = true;
}

}  // namespace zk
