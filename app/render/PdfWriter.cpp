
/*
 * Frames PDF objects, appends them to one output stream and notes where each begins, for the table
 * that ends the document. A caller takes a number from NewObject, may refer to it before the
 * object exists, writes it through Object, Stream or Objects, and calls Finish last. The first two
 * build their bytes with the Append functions and pass them to Objects, which records offsets from
 * the running position that Put then advances. The Append functions touch no writer state, so a
 * batch can be framed elsewhere and written later in one piece.
 */
#include "app/render/PdfWriter.h"

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>

#include "platform/Utf8.h"
#include "platform/Exception.h"

namespace zk {

TPdfWriter::TPdfWriter(std::FILE* out) : FOut(out) {
  // The comment's bytes above 127 tell transfer programs that the file is binary.
  Put("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
}

int TPdfWriter::NewObject() {
  // Zero can mean "not written" because the constructor's header already fills the first 15 bytes,
  // so no object starts at position 0.
  FOffsets.push_back(0);
  return static_cast<int>(FOffsets.size());
}

void TPdfWriter::Put(std::string_view bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), FOut) != bytes.size()) {
    throw Exception(std::string("cannot write the PDF document: ") + std::strerror(errno));
  }
  // The position is counted here instead of being asked of the stream, so the output need not be
  // seekable. The offsets hold only while every byte goes through Put.
  FPosition += bytes.size();
}

void TPdfWriter::Object(int number, std::string_view body) {
  std::string bytes;
  AppendPdfObject(bytes, number, body);
  Objects(bytes, {{number, 0}});
}

void TPdfWriter::Stream(int number, std::string_view dict, std::string_view data) {
  std::string bytes;
  TPdfDeflater deflater;
  AppendPdfStream(bytes, number, dict, data, &deflater);
  Objects(bytes, {{number, 0}});
}

void TPdfWriter::Objects(std::string_view bytes, const std::vector<std::pair<int, size_t>>& objects) {
  // Offsets are recorded before Put moves FPosition: with 1000 bytes written, an object at 250
  // within `bytes` is recorded at 1250. An unknown number throws before any of `bytes` is written.
  for (const auto& [number, offset] : objects) {
    if (number < 1 || static_cast<size_t>(number) > FOffsets.size()) {
      throw Exception("PDF object " + std::to_string(number) + " was never made");
    }
    FOffsets[static_cast<size_t>(number) - 1] = FPosition + offset;
  }
  Put(bytes);
}

void TPdfWriter::Finish(int catalog, int info) {
  const uint64_t xref = FPosition;
  // Entry 0 heads the list of free objects, so three objects give a count and a Size of 4. Readers
  // find an entry by multiplication, so each must stay exactly 20 bytes, the space before the
  // newline included.
  std::string table = "xref\n0 " + std::to_string(FOffsets.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t i = 0; i < FOffsets.size(); ++i) {
    if (FOffsets[i] == 0) throw Exception("PDF object " + std::to_string(i + 1) + " was never written");
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(FOffsets[i]));
    table += entry;
  }
  table += "trailer\n<</Size " + std::to_string(FOffsets.size() + 1) + "/Root " +
           std::to_string(catalog) + " 0 R/Info " + std::to_string(info) + " 0 R>>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
  Put(table);
  // fwrite may have only filled the stream's buffer, so a full disk can first show here.
  if (std::fflush(FOut) != 0) {
    throw Exception(std::string("cannot write the PDF document: ") + std::strerror(errno));
  }
}

void AppendPdfObject(std::string& out, int number, std::string_view body) {
  out += std::to_string(number);
  out += " 0 obj\n";
  out += body;
  out += "\nendobj\n";
}

void AppendPdfStream(std::string& out, int number, std::string_view dict, std::string_view data,
                     TPdfDeflater* deflater) {
  // The view points into the deflater's own buffer, so it must be copied to `out` before the next
  // Compress. Length counts these bytes alone, without the newline put before endstream.
  const std::string_view body = deflater != nullptr ? std::string_view(deflater->Compress(data)) : data;
  out += std::to_string(number);
  out += " 0 obj\n<<";
  out += dict;
  out += deflater != nullptr ? "/Filter/FlateDecode/Length " : "/Length ";
  out += std::to_string(body.size());
  out += ">>\nstream\n";
  out += body;
  out += "\nendstream\nendobj\n";
}

struct TPdfDeflater::TImpl {
  z_stream Stream{};
  std::string Out;
};

TPdfDeflater::TPdfDeflater() : F(std::make_unique<TImpl>()) {
  // Level 1: at a million bills, zlib's default level (6) took a third of the run's processor
  // time for files 12% smaller; the pages are what a long report is made of.
  const int status = deflateInit(&F->Stream, 1);
  if (status != Z_OK) throw Exception("cannot compress a PDF stream (zlib error " + std::to_string(status) + ")");
}

TPdfDeflater::~TPdfDeflater() {
  if (F) deflateEnd(&F->Stream);
}

// zlib's state points back at its z_stream, which therefore must not change address; moving the
// pointer leaves the struct where it is.
TPdfDeflater::TPdfDeflater(TPdfDeflater&&) noexcept = default;
TPdfDeflater& TPdfDeflater::operator=(TPdfDeflater&& other) noexcept {
  if (this != &other) {
    // Replacing F would free the struct but not the memory zlib allocated behind it.
    if (F) deflateEnd(&F->Stream);
    F = std::move(other.F);
  }
  return *this;
}

const std::string& TPdfDeflater::Compress(std::string_view data) {
  z_stream& z = F->Stream;
  std::string& out = F->Out;
  int status = deflateReset(&z);
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can take the whole
  // input and end the stream.
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (status == Z_OK) status = deflate(&z, Z_FINISH);
  if (status != Z_STREAM_END) {
    throw Exception("cannot compress a PDF stream (zlib error " + std::to_string(status) + ")");
  }
  out.resize(out.size() - z.avail_out);
  return out;
}

void AppendPdfNumber(std::string& out, double v) {
  // Rounding comes before the sign test, so -0.0004 becomes "0" and not "-0". Working in whole
  // thousandths also avoids exponents, which PDF numbers cannot have.
  long long thousandths = std::llround(v * 1000);
  if (thousandths < 0) {
    out += '-';
    thousandths = -thousandths;
  }
  out += std::to_string(thousandths / 1000);
  int fraction = static_cast<int>(thousandths % 1000);
  if (fraction == 0) return;
  out += '.';
  // Stops once the remainder is zero, which drops trailing zeros but keeps leading ones: 1.05
  // leaves 50, giving '0', then '5'.
  for (int digit = 100; fraction != 0; digit /= 10) {
    out += static_cast<char>('0' + fraction / digit);
    fraction %= digit;
  }
}

std::string PdfTextString(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "<FEFF";
  const auto unit = [&](uint32_t u) {
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
  };
  for (char32_t c : DecodeUtf8(utf8)) {
    // Surrogates and values past the Unicode range have no UTF-16 form of their own, so they
    // become the replacement character.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    // Characters past 16 bits take a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives
    // D83D and DE00.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  out += '>';
  return out;
}

}  // namespace zk
