/*
 * Lays out a ZIP archive in one forward pass. An entry goes out as local header, name and deflated
 * data, and is remembered with the offset of its header; finishing turns those records into the
 * central directory, followed by the end records that point back to it. The running offset counts
 * the bytes written here, not the file's own position, so entry data must be as long as its sum
 * announces. Finishing comes once, after the last entry.
 */
#include "app/render/workbook/ZipWriter.h"

#include <cerrno>
#include <cstring>

#include "platform/Exception.h"

namespace zk {

namespace {

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the format's first day
constexpr uint16_t kNeeds = 20;    // 2.0: deflate
constexpr uint16_t kNeeds64 = 45;  // 4.5: ZIP64

// Low byte first, as the format wants: the signature 0x04034b50 goes out as the bytes 50 4b 03 04.
void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void Put64(std::string& out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value));
  Put32(out, static_cast<uint32_t>(value >> 32));
}
// 0xFFFFFFFF in a 32-bit field sends the reader to the ZIP64 field, so a value equal to it counts
// as not fitting.
uint32_t Clip(uint64_t value) {
  return value >= kMax32 ? kMax32 : static_cast<uint32_t>(value);
}

}  // namespace

void WriteAll(std::FILE* out, std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
    throw Exception(std::string("cannot write the workbook: ") + std::strerror(errno));
}

TZipWriter::TZipWriter(std::FILE* out) : FOut(out) {}

void TZipWriter::Write(std::string_view bytes) {
  WriteAll(FOut, bytes);
  FOffset += bytes.size();
}

void TZipWriter::Add(std::string_view name, std::string_view content) {
  std::string data;
  // Deflated into memory first: the header, written ahead of the data, needs the CRC and both
  // sizes.
  const TDeflateSum sum = DeflatePiece(content, true, data);
  AddDeflated(name, sum, [&](std::FILE* out) { WriteAll(out, data); });
}

void TZipWriter::AddDeflated(std::string_view name, const TDeflateSum& sum,
                             const std::function<void(std::FILE*)>& writeData) {
  // The local header's ZIP64 field carries both sizes, and only when one of them needs it.
  const bool sizes64 = sum.Size >= kMax32 || sum.Compressed >= kMax32;
  std::string header;
  Put32(header, 0x04034b50);
  Put16(header, sizes64 ? kNeeds64 : kNeeds);
  Put16(header, 0x0800);  // names are UTF-8
  Put16(header, kDeflated);
  Put16(header, 0);  // time
  Put16(header, kDate1980);
  Put32(header, sum.Crc);
  Put32(header, sizes64 ? kMax32 : static_cast<uint32_t>(sum.Compressed));
  Put32(header, sizes64 ? kMax32 : static_cast<uint32_t>(sum.Size));
  Put16(header, static_cast<uint32_t>(name.size()));
  // 20 is the whole field: 2 bytes of id, 2 of length and 8 for each size.
  Put16(header, sizes64 ? 20 : 0);
  header += name;
  if (sizes64) {
    Put16(header, 0x0001);
    Put16(header, 16);
    Put64(header, sum.Size);
    Put64(header, sum.Compressed);
  }
  // Recorded before the header moves FOffset, since the directory must point at the header's first
  // byte.
  FEntries.push_back({std::string(name), sum, FOffset});
  Write(header);
  writeData(FOut);
  // writeData goes to the file directly, past Write, so its bytes are counted here; a wrong count
  // would shift every later offset.
  FOffset += sum.Compressed;
}

void TZipWriter::Finish() {
  const uint64_t start = FOffset;
  std::string directory;
  for (const TEntry& e : FEntries) {
    // The ZIP64 field holds, in this order, the values that do not fit.
    std::string extra;
    // The same limit as in Clip, so a value stands here exactly when its 32-bit field holds the
    // marker. A small entry starting past 4 GiB has just its offset: 8 bytes, 12 with id and
    // length.
    if (e.Sum.Size >= kMax32) Put64(extra, e.Sum.Size);
    if (e.Sum.Compressed >= kMax32) Put64(extra, e.Sum.Compressed);
    if (e.Offset >= kMax32) Put64(extra, e.Offset);
    if (!extra.empty()) {
      std::string field;
      Put16(field, 0x0001);
      Put16(field, static_cast<uint32_t>(extra.size()));
      extra = field + extra;
    }
    Put32(directory, 0x02014b50);
    Put16(directory, extra.empty() ? kNeeds : kNeeds64);  // made by: MS-DOS attributes
    Put16(directory, extra.empty() ? kNeeds : kNeeds64);
    Put16(directory, 0x0800);
    Put16(directory, kDeflated);
    Put16(directory, 0);
    Put16(directory, kDate1980);
    Put32(directory, e.Sum.Crc);
    Put32(directory, Clip(e.Sum.Compressed));
    Put32(directory, Clip(e.Sum.Size));
    Put16(directory, static_cast<uint32_t>(e.Name.size()));
    Put16(directory, static_cast<uint32_t>(extra.size()));
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, Clip(e.Offset));
    directory += e.Name;
    directory += extra;
  }
  Write(directory);
  const uint64_t size = FOffset - start;
  const uint64_t count = FEntries.size();
  std::string end;
  // A count of 0xFFFF is itself the marker in the 16-bit fields below, so 65535 entries already
  // need the ZIP64 record.
  if (start >= kMax32 || size >= kMax32 || count >= 0xFFFF) {
    const uint64_t record = FOffset;
    Put32(end, 0x06064b50);
    // 2 + 2 for the versions, 4 + 4 for the disk numbers and 4 * 8 for the counts, size and start.
    Put64(end, 44);  // the record's size after this field
    Put16(end, kNeeds64);
    Put16(end, kNeeds64);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, count);
    Put64(end, count);
    Put64(end, size);
    Put64(end, start);
    Put32(end, 0x07064b50);  // its locator
    Put32(end, 0);
    Put64(end, record);
    Put32(end, 1);
  }
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, count >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
  Put16(end, count >= 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count));
  Put32(end, Clip(size));
  Put32(end, Clip(start));
  Put16(end, 0);
  Write(end);
}

}  // namespace zk
