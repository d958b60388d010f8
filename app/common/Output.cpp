#include "app/common/Output.h"


#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/os/Process.h"
#include "platform/FileNames.h"
#include "app/common/AppError.h"

namespace zk {

TOutput::TOutput(const std::string& path) {
  if (path.empty() || path == "-") {
    FStream = stdout;
    FName = "standard output";
    return;
  }
  FPath = path;
  FName = path;
  FStream = os::OpenFile(PathFromUtf8(path), "wb");
  if (FStream == nullptr) {
    throw TUsageError("-o " + path + ": cannot create the file: " + std::strerror(errno));
  }
  FBuffer.Attach(FStream);
  FRemovable = os::IsRegularFile(FStream);
}

TOutput::~TOutput() {
  if (!FDone) Discard();
}

bool TOutput::IsTerminal() const {
  return os::IsTerminal(FStream);
}

void TOutput::Commit() {
  if (FDone) return;
  FDone = true;
  bool failed = std::fflush(FStream) != 0 || std::ferror(FStream) != 0;
  int error = errno;
  if (!FPath.empty()) {
    if (std::fclose(FStream) != 0 && !failed) {
      failed = true;
      error = errno;
    }
  }
  FStream = nullptr;
  if (failed) {
    throw Exception("cannot write " + FName + ": " + std::strerror(error));
  }
}

void TOutput::Discard() {
  if (FDone) return;
  FDone = true;
  if (FPath.empty()) {
    std::fflush(FStream);
  } else {
    std::fclose(FStream);
    if (FRemovable) {
      std::error_code error;
      std::filesystem::remove(PathFromUtf8(FPath), error);
    }
  }
  FStream = nullptr;
}

}  // namespace zk
