#pragma once

// A file that a run writes (-o, --sql-log), there whole or not at all. A regular file, or one
// that is not there yet, is written under a hidden name beside it (os::CreateBeside) and takes
// its place only on Commit (os::PutInPlace: flushed, on the disk, renamed). Until then, and
// for good after Discard, a failure, a stop request or a broken pipe, the target stays what it
// was and the hidden file is gone. A device, a pipe or a name in /dev or /proc (/dev/null,
// /dev/stdout, a FIFO) is written in place, as opened, since it cannot be replaced.
//
// A replaced file keeps its permissions; a new one gets those of the umask. The replacement is
// a new file: it is the process's user's, and other hard links to the old one keep the old
// contents.

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/common/StreamBuffer.h"

namespace zk {

class TWholeFile {
 public:
  // Opens `path` for writing, with a stream buffer of `bufferSize` bytes. `name` names the
  // file in the messages of Commit. Raises Exception whose message is the reason alone (the
  // caller names the file): a directory, a file this process may not write, a folder where
  // no file can be made.
  TWholeFile(const std::filesystem::path& path, std::string name, size_t bufferSize);
  ~TWholeFile();  // discards what was not committed
  TWholeFile(const TWholeFile&) = delete;
  TWholeFile& operator=(const TWholeFile&) = delete;

  // Valid until Commit or Discard.
  std::FILE* Stream() const { return FStream; }
  // A device or a pipe, written in place.
  bool InPlace() const { return FTemp.empty(); }

  // Puts what was written in place: raises Exception naming the file when it did not all
  // reach it, or when commits were refused (RefuseCommits); the target then stays what it was.
  void Commit();
  // Drops what was written: the hidden file is removed (a device or pipe is just closed).
  void Discard();

  // From now on every Commit discards and raises instead; waits for a Commit under way to end.
  // For a stop request, which drops what the run wrote.
  static void RefuseCommits();

 private:
  std::filesystem::path FTarget;  // the file replaced (links followed)
  std::filesystem::path FTemp;    // the hidden file; empty when written in place
  std::string FName;
  TStreamBuffer FBuffer;  // FStream's, until it is closed
  std::FILE* FStream = nullptr;
  int FStopHandle = -1;  // os::RemoveWhenStopped's
};

}  // namespace zk
