#include "app/render/workbook/Deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Exception.h"
#include "platform/Parallel.h"

namespace zk {

namespace {

constexpr size_t kWindow = 32768;  // deflate's history
// At most this many helpers compress one text: a few keep up with the fastest writer, and
// more would take processors from the report for no gain.
constexpr int kMaxHelpers = 4;

class TStream {
 public:
  TStream() {
    // zlib's default level: the size spreadsheets are usually given at; raw deflate (no zlib
    // header), as a ZIP entry holds it.
    if (deflateInit2(&FZ, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Exception("cannot start compressing the workbook: out of memory");
  }
  ~TStream() { deflateEnd(&FZ); }
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Compresses `text` after the history `dictionary`, appending to `out`.
  void Run(std::string_view dictionary, std::string_view text, bool last, std::string& out) {
    if (!dictionary.empty()) {
      deflateSetDictionary(&FZ, reinterpret_cast<const Bytef*>(dictionary.data()),
                           static_cast<uInt>(dictionary.size()));
    }
    const size_t start = out.size();
    out.resize(start + deflateBound(&FZ, static_cast<uLong>(text.size())) + 16);
    FZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    FZ.avail_in = static_cast<uInt>(text.size());
    FZ.next_out = reinterpret_cast<Bytef*>(out.data() + start);
    FZ.avail_out = static_cast<uInt>(out.size() - start);
    const int result = deflate(&FZ, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (result != (last ? Z_STREAM_END : Z_OK) || FZ.avail_in != 0)
      throw Exception(std::string("cannot compress the workbook: ") +
                      (FZ.msg != nullptr ? FZ.msg : "zlib failed"));
    out.resize(out.size() - FZ.avail_out);
  }

 private:
  z_stream FZ{};
};

uint32_t Crc(std::string_view text) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                     static_cast<uInt>(text.size())));
}

}  // namespace

void TDeflateSum::Append(const TDeflateSum& next) {
  Crc = static_cast<uint32_t>(
      crc32_combine(Crc, next.Crc, static_cast<z_off_t>(next.Size)));
  Size += next.Size;
  Compressed += next.Compressed;
}

TDeflateSum DeflatePiece(std::string_view text, bool last, std::string& out) {
  const size_t before = out.size();
  TStream stream;
  stream.Run({}, text, last, out);
  return {Crc(text), text.size(), out.size() - before};
}

struct TDeflateWriter::TJob {
  std::string Dictionary;
  std::string Text;
  bool Last = false;
  bool Taken = false;
  bool Done = false;
  std::string Output;
  uint32_t Crc = 0;
  std::exception_ptr Failure;
};

TDeflateWriter::TDeflateWriter(std::FILE* out) : FOut(out) {
  FText.reserve(kChunk + kChunk / 8);
  for (int i = 0; i < kMaxHelpers; ++i) {
    auto helper = std::make_unique<THelperThread>([this](bool onHelper) {
      if (onHelper) Work();
    });
    if (!helper->OnHelper()) break;  // the policy has no more to give
    FHelpers.push_back(std::move(helper));
  }
  // Two chunks waiting for each helper keep them busy; with none, each chunk is compressed
  // as it is handed over.
  FMaxPending = FHelpers.size() * 2;
}

TDeflateWriter::~TDeflateWriter() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FWorkReady.notify_all();
  FHelpers.clear();  // joins them
}

void TDeflateWriter::Compress(TJob& job) {
  try {
    std::string output;
    output.reserve(job.Text.size() / 4);
    TStream stream;
    stream.Run(job.Dictionary, job.Text, job.Last, output);
    job.Crc = Crc(job.Text);
    job.Output = std::move(output);
  } catch (...) {
    job.Failure = std::current_exception();
  }
}

TDeflateWriter::TJob* TDeflateWriter::TakeOldestWaiting() {
  for (const auto& job : FJobs) {
    if (!job->Taken) {
      job->Taken = true;
      return job.get();
    }
  }
  return nullptr;
}

void TDeflateWriter::Work() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    TJob* job = nullptr;
    FWorkReady.wait(lock, [&] { return FStop || (job = TakeOldestWaiting()) != nullptr; });
    if (job == nullptr) return;  // stopped
    lock.unlock();
    Compress(*job);
    lock.lock();
    job->Done = true;
    FJobDone.notify_all();
  }
}

void TDeflateWriter::Hand(bool last) {
  auto job = std::make_unique<TJob>();
  job->Dictionary = FTail;
  job->Last = last;
  // The next chunk's history: this chunk's end, or, for a short chunk, the end of both.
  if (FText.size() >= kWindow) {
    FTail.assign(FText, FText.size() - kWindow, kWindow);
  } else {
    FTail.append(FText);
    if (FTail.size() > kWindow) FTail.erase(0, FTail.size() - kWindow);
  }
  job->Text.reserve(kChunk + kChunk / 8);
  job->Text.swap(FText);  // the writer goes on in a fresh buffer of the same capacity
  {
    std::lock_guard<std::mutex> lock(FLock);
    FJobs.push_back(std::move(job));
  }
  FWorkReady.notify_one();
  // While more chunks wait than the helpers need (always, when there are none), this thread
  // compresses the oldest one no helper took, or waits for the oldest to be done: so at most
  // FMaxPending + 1 chunks are held.
  for (;;) {
    TJob* own = nullptr;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FJobs.size() <= FMaxPending) break;
      own = TakeOldestWaiting();
    }
    if (own == nullptr) {
      WriteDone(true, 1);
      continue;
    }
    Compress(*own);
    {
      std::lock_guard<std::mutex> lock(FLock);
      own->Done = true;
    }
    WriteDone(false, 0);
  }
  WriteDone(false, 0);
}

void TDeflateWriter::WriteDone(bool wait, size_t atLeast) {
  for (size_t written = 0;; ++written) {
    std::unique_ptr<TJob> job;
    {
      std::unique_lock<std::mutex> lock(FLock);
      if (FJobs.empty()) return;
      if (wait && (atLeast == 0 || written < atLeast)) {
        FJobDone.wait(lock, [this] { return FJobs.front()->Done; });
      } else if (!FJobs.front()->Done) {
        return;
      }
      job = std::move(FJobs.front());
      FJobs.pop_front();
    }
    if (job->Failure) std::rethrow_exception(job->Failure);
    if (!job->Output.empty() &&
        std::fwrite(job->Output.data(), 1, job->Output.size(), FOut) != job->Output.size()) {
      throw Exception(std::string("cannot write the workbook's scratch file: ") +
                      std::strerror(errno));
    }
    FSum.Append({job->Crc, job->Text.size(), job->Output.size()});
  }
}

TDeflateSum TDeflateWriter::Finish(bool last) {
  if (!FText.empty() || last) Hand(last);
  WriteDone(true, 0);
  return FSum;
}

}  // namespace zk
