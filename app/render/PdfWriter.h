#pragma once

// The file structure of a PDF document: numbered objects written one after the other, their
// offsets kept for the cross-reference table that ends the file. What the objects say is the
// caller's; the writer only frames them, compresses streams and checks the writes.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

class TPdfWriter {
 public:
  // Writes the header to `out` (borrowed; it must outlive the writer).
  explicit TPdfWriter(std::FILE* out);

  // The number the next new object gets (objects are numbered from 1, in the order they are
  // made); the object must then be written before Finish.
  int NewObject();
  // Writes object `number` with `body` (a dictionary, array or other value).
  void Object(int number, std::string_view body);
  // Writes object `number` as a stream of `data`, compressed (FlateDecode); `dict` holds the
  // dictionary's other entries, without the brackets.
  void Stream(int number, std::string_view dict, std::string_view data);
  // Writes `bytes`, objects framed by AppendPdfObject/AppendPdfStream one after the other;
  // `objects` gives each one's number and where it starts within `bytes`.
  void Objects(std::string_view bytes, const std::vector<std::pair<int, size_t>>& objects);

  // The cross-reference table and trailer. Every write raises Exception with the system's
  // reason when it fails.
  void Finish(int catalog, int info);

 private:
  void Put(std::string_view bytes);

  std::FILE* FOut;
  uint64_t FPosition = 0;
  std::vector<uint64_t> FOffsets;  // by object number less one; 0 while not written
};

// An object's bytes as the writer frames it, for objects made away from the writer (on
// helper threads) and written later with TPdfWriter::Objects.
void AppendPdfObject(std::string& out, int number, std::string_view body);
// A stream is compressed (FlateDecode) by `deflater` when there is one, else left as it is
// (a few bytes, which would only grow).
class TPdfDeflater;
void AppendPdfStream(std::string& out, int number, std::string_view dict, std::string_view data,
                     TPdfDeflater* deflater);

// Compresses streams as FlateDecode holds them (zlib), one after the other, with one
// compressor's memory (allocated once: a page's stream is small next to it).
class TPdfDeflater {
 public:
  TPdfDeflater();
  ~TPdfDeflater();
  TPdfDeflater(TPdfDeflater&&) noexcept;
  TPdfDeflater& operator=(TPdfDeflater&&) noexcept;

  // `data` compressed; valid until the next call. Raises Exception on failure.
  const std::string& Compress(std::string_view data);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
// `v` with at most three decimals, without trailing zeros ("12.5", "-3", "0.125").
void AppendPdfNumber(std::string& out, double v);
// A text string of the document information: UTF-16BE with its byte order mark, in hex, so
// that any text (control characters, brackets, any script) stays one valid string.
std::string PdfTextString(std::string_view utf8);

}  // namespace zk
