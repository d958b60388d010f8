#pragma once

// A raw deflate stream (RFC 1951) built from pieces compressed apart, so that helper threads
// compress a long text while it is still being written, and so that a piece made last (a
// header that needs the totals) can be placed first.
//
// Every piece but the stream's last ends with a sync flush: on a byte boundary and without a
// final block, so the pieces laid end to end are one stream. A piece starts with no history,
// except the chunks of one TDeflateWriter, each of which takes the last 32 KiB of the text
// before it as its dictionary (the window an inflater has at that point anyway). What is
// compressed depends on the text alone, never on the threads: any number of helpers, none
// included, gives the same bytes.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

class THelperThread;

// What a piece, or pieces laid end to end, hold: the CRC-32 and size of the text, the size of
// the compressed bytes.
struct TDeflateSum {
  uint32_t Crc = 0;
  uint64_t Size = 0;
  uint64_t Compressed = 0;

  // The sum of this followed by `next`.
  void Append(const TDeflateSum& next);
};

// Compresses `text` as one piece and appends its bytes to `out`. `last`: the piece ends the
// stream. Raises Exception when zlib fails (out of memory).
TDeflateSum DeflatePiece(std::string_view text, bool last, std::string& out);

// A long text compressed in chunks of about a MiB, on helper threads while there are some
// (platform/Parallel.h), the compressed chunks written to a file in order. Memory stays
// bounded: when the helpers fall behind, the writer compresses a chunk itself.
//
// Its chunks are not passed through a THandOver (platform/HandOver.h), which joins one
// producer to one consumer in order: here up to four helpers and the writer itself take
// whichever chunk waits longest, and the writer writes them back in the text's order as each
// is done.
class TDeflateWriter {
 public:
  static constexpr size_t kChunk = size_t{1} << 20;

  // The compressed bytes go to `out` at its position; `out` outlives this object.
  explicit TDeflateWriter(std::FILE* out);
  ~TDeflateWriter();  // stops the helpers; what was not finished is dropped
  TDeflateWriter(const TDeflateWriter&) = delete;
  TDeflateWriter& operator=(const TDeflateWriter&) = delete;

  // The text not yet handed over: append to it, then call Cut. Valid until the next Cut or
  // Finish.
  std::string& Text() { return FText; }
  // Hands the text over once a chunk's worth is there. Raises Exception when a chunk could not
  // be compressed or written (the file's words).
  void Cut() {
    if (FText.size() >= kChunk) Hand(false);
  }
  // Compresses and writes the rest; `last`: it ends the stream (else it ends on a sync flush).
  // Returns the sum of everything written. Raises as Cut. Once only.
  TDeflateSum Finish(bool last);

 private:
  struct TJob;
  void Hand(bool last);
  void Work();
  // Writes the chunks done at the front, in order; `wait`: waits for each of the first
  // `atLeast` (0: all of them) to be done.
  void WriteDone(bool wait, size_t atLeast);
  void Compress(TJob& job);
  // The oldest chunk no one compresses yet, now taken by the caller; nullptr when there is
  // none. REQUIRES FLock held.
  TJob* TakeOldestWaiting();

  std::FILE* FOut;
  std::string FText;
  std::string FTail;  // the last 32 KiB handed over: the next chunk's dictionary
  TDeflateSum FSum;
  size_t FMaxPending = 0;  // chunks that may wait for a helper
  std::mutex FLock;
  std::condition_variable FWorkReady;
  std::condition_variable FJobDone;
  std::deque<std::unique_ptr<TJob>> FJobs;  // in the text's order, none written yet
  bool FStop = false;
  std::vector<std::unique_ptr<THelperThread>> FHelpers;
};

}  // namespace zk
