#pragma once

#include <cstdio>
#include <string>

#include "app/common/StreamBuffer.h"

namespace zk {

// Where a run's output goes: a file, or standard output for "" and "-". A file is created
// when the output is opened (so that a path that cannot be written fails before the run) and
// removed again by Discard, so that a failed run leaves no half-written file behind.
class TOutput {
 public:
  // Raises TUsageError naming the file when it cannot be created.
  explicit TOutput(const std::string& path);
  ~TOutput();  // discards what was not committed
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  std::FILE* Stream() const { return FStream; }
  bool IsStdout() const { return FPath.empty(); }
  bool IsTerminal() const;
  const std::string& Name() const { return FName; }

  // Flushes and closes; raises Exception when what was written did not reach its place.
  void Commit();
  // Closes; a regular file this output wrote is removed (a device or pipe named by -o, such as
  // /dev/null, never is).
  void Discard();

 private:
  std::string FPath;  // empty for standard output
  std::string FName;  // for messages
  TStreamBuffer FBuffer{size_t{1} << 20};  // FStream's when it is a file of ours, until it is closed
  std::FILE* FStream = nullptr;
  bool FDone = false;
  bool FRemovable = false;  // a regular file: Discard may remove it
};

}  // namespace zk
