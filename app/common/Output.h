#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "app/common/WholeFile.h"

namespace zk {

// Where a run's output goes: a file, or standard output for "" and "-". A file is opened when
// the output is (so that a path that cannot be written fails before the run) and is there,
// whole, only once committed (TWholeFile): a failed or stopped run leaves what was at the path
// as it was.
class TOutput {
 public:
  // Raises EUsageError naming the file when it cannot be created.
  explicit TOutput(const std::string& path);
  ~TOutput();  // discards what was not committed
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  std::FILE* Stream() const { return FStream; }
  bool IsStdout() const { return !FFile.has_value(); }
  bool IsTerminal() const;
  const std::string& Name() const { return FName; }

  // Flushes and puts the file in place; raises Exception when what was written did not reach
  // its place.
  void Commit();
  // Drops what was written to a file (standard output is flushed).
  void Discard();

 private:
  std::string FName;  // for messages
  std::optional<TWholeFile> FFile;  // none for standard output
  std::FILE* FStream = nullptr;
  bool FDone = false;
};

}  // namespace zk
