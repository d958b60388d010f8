#pragma once

// A large buffer for a stdio stream that is written or read in bulk. Attach it right after
// the stream is opened; it must live until the stream is closed. (setvbuf given no buffer of
// its own keeps the C library's buffer of one disk block, whatever size is asked for, so a
// stream of many megabytes would cost a system call every 4 KiB.) The bytes are not cleared:
// their pages count in the process's memory only once the stream has used them.

#include <cstddef>
#include <cstdio>
#include <memory>

namespace zk {

class TStreamBuffer {
 public:
  explicit TStreamBuffer(size_t size)
      : FBytes(std::make_unique_for_overwrite<char[]>(size)), FSize(size) {}
  // REQUIRES `stream` opened and not read or written yet.
  void Attach(std::FILE* stream) { std::setvbuf(stream, FBytes.get(), _IOFBF, FSize); }

 private:
  std::unique_ptr<char[]> FBytes;
  size_t FSize;
};

}  // namespace zk
