/*
 * Opens the output on construction and ends it once: whichever of Commit and Discard runs first
 * sets FDone and clears the stream, so a later call of either, the destructor's included, does
 * nothing.
 */
#include "app/common/Output.h"

#include <cerrno>
#include <cstring>

#include "app/common/AppError.h"
#include "platform/FileNames.h"
#include "platform/os/Process.h"

namespace zk {

TOutput::TOutput(const std::string& path) {
  if (path.empty() || path == "-") {
    FStream = stdout;
    FName = "standard output";
    return;
  }
  FName = path;
  try {
    FFile.emplace(PathFromUtf8(path), path, size_t{1} << 20);
  } catch (const Exception& e) {
    throw EUsageError("-o " + path + ": cannot create the file: " + e.Message());
  }
  FStream = FFile->Stream();
}

TOutput::~TOutput() {
  if (!FDone) Discard();
}

bool TOutput::IsTerminal() const {
  return os::IsTerminal(FStream);
}

void TOutput::Commit() {
  if (FDone) return;
  // Set before anything can throw, so that the destructor does not discard after a failed commit.
  FDone = true;
  FStream = nullptr;
  if (FFile) {
    FFile->Commit();
    return;
  }
  // The flush can succeed although an earlier write failed; ferror still remembers that failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    throw Exception("cannot write " + FName + ": " + std::strerror(errno));
  }
}

void TOutput::Discard() {
  if (FDone) return;
  FDone = true;
  FStream = nullptr;
  if (FFile) {
    FFile->Discard();
  } else {
    std::fflush(stdout);
  }
}

}  // namespace zk
