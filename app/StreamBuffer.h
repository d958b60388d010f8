#pragma once

// A large buffer for a stdio stream that is written or read in bulk. Attach it right after
// the stream is opened; it must live until the stream is closed. (setvbuf given no buffer of
// its own keeps the C library's buffer of one disk block, whatever size is asked for, so a
// stream of many megabytes would cost a system call every 4 KiB.)

#include <cstddef>
#include <cstdio>
#include <memory>

namespace zk {

class TStreamBuffer {
 public:
  explicit TStreamBuffer(size_t size = size_t{1} << 20)
      : FBytes(std::make_unique<char[]>(size)), FSize(size) {}
  // REQUIRES `stream` opened and not read or written yet.
  void Attach(std::FILE* stream) { std::setvbuf(stream, FBytes.get(), _IOFBF, FSize); }

 private:
  std::unique_ptr<char[]> FBytes;
  size_t FSize;
};

}  // namespace zk
