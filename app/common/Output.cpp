#include "app/common/Output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  FStream = std::fopen(path.c_str(), "wb");
  if (FStream == nullptr) {
    throw TUsageError("-o " + path + ": cannot create the file: " + std::strerror(errno));
  }
  FBuffer.Attach(FStream);
  struct stat info {};
  FRemovable = fstat(fileno(FStream), &info) == 0 && S_ISREG(info.st_mode);
}

TOutput::~TOutput() {
  if (!FDone) Discard();
}

bool TOutput::IsTerminal() const {
  return isatty(fileno(FStream)) != 0;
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
    if (FRemovable) std::remove(FPath.c_str());
  }
  FStream = nullptr;
}

}  // namespace zk
