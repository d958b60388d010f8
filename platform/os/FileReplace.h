#pragma once

// Files that appear whole or not at all. What is written goes to a new hidden file beside the
// target (".name.XXXXXX" in the target's folder, so on the same file system), which takes the
// target's place in one step (a rename) once it is complete and on the disk; until then the
// target is what it was. One implementation per operating system (os/posix, os/win32).

#include <cstdio>
#include <filesystem>

#include "platform/Export.h"

namespace zk::os {

// What writing to a path reaches.
struct TFileTarget {
  enum class TKind {
    Missing,    // nothing yet: the file is new
    Regular,    // a file, replaced as a whole
    Directory,  // never written
    Device,     // a device, a pipe or a socket, or a file reached through /dev or /proc (as
                // /dev/stdout is): written in place, as opened
  };
  TKind Kind = TKind::Missing;
  // The path with its symbolic links followed: the file a replacement takes the place of (a
  // link stays a link and what it names is replaced).
  std::filesystem::path File;
  bool Writable = true;  // Regular: this process may write to the file as it is
};
ZK_API TFileTarget InspectTarget(const std::filesystem::path& path);

// True when `a` and `b` both exist and are one file (the same device and inode, or volume and
// file index), through symbolic links and hard links alike.
ZK_API bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Creates a new, empty hidden file beside `target` (REQUIRES its Kind Missing or Regular),
// named after it with a unique ending, open for writing bytes, and sets `temp` to its path.
// It gets the permissions a new file gets (the process's umask), or those of `target` when
// that exists, so that the replacement keeps them. Null on failure, errno set.
ZK_API std::FILE* CreateBeside(const std::filesystem::path& target, std::filesystem::path& temp);

// Puts the file `temp`, written through `stream` (from CreateBeside), in `target`'s place:
// flushes the stream, makes its bytes durable (fsync; FlushFileBuffers), closes it, renames
// it over `target` (MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH on
// Windows) and makes the rename durable (fsync of the folder). False on failure, errno set:
// the stream is closed either way, and `temp` is left for the caller to remove.
ZK_API bool PutInPlace(std::FILE* stream, const std::filesystem::path& temp,
                       const std::filesystem::path& target);

}  // namespace zk::os
