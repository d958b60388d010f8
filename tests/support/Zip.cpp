/*
 * Reads an archive into memory, finds the end record by searching backwards, and follows the
 * central directory from entry to entry. Each entry leads to its local header and from there to
 * its data, which is copied or inflated and then checked against the CRC-32. TArchive bounds each
 * read, so wrong offsets or lengths raise an exception that names the archive.
 */
#include "tests/support/Zip.h"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zk::test {

namespace {

class TArchive {
 public:
  explicit TArchive(const std::filesystem::path& path) : FPath(path.string()) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read the file");
    FBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Little-endian like the format; `size` may be at most 4, the width of the result.
  uint32_t Read(uint64_t offset, unsigned size) const {
    if (offset > FBytes.size() || size > FBytes.size() - offset) Fail("the archive is cut short");
    uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i)
      value |= uint32_t(static_cast<unsigned char>(FBytes[offset + i])) << (8 * i);
    return value;
  }
  std::string Slice(uint64_t offset, uint64_t size) const {
    if (offset > FBytes.size() || size > FBytes.size() - offset) Fail("the archive is cut short");
    return FBytes.substr(offset, size);
  }
  size_t Size() const { return FBytes.size(); }

  [[noreturn]] void Fail(const std::string& why) const { throw std::runtime_error(FPath + ": " + why); }

 private:
  std::string FPath;
  std::string FBytes;
};

std::string Inflate(const TArchive& archive, const std::string& deflated, uint32_t size) {
  std::string out(size, '\0');
  z_stream stream{};
  // Negative window bits select raw deflate data, since ZIP entries carry no zlib header or
  // trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) archive.Fail("inflateInit2 failed");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // One call has to finish the stream, as the output buffer has exactly the size the directory
  // gives. Longer content does not reach Z_STREAM_END, and shorter content is caught by total_out.
  const int status = inflate(&stream, Z_FINISH);
  // Comes before the check so that the exception leaves no zlib state allocated.
  inflateEnd(&stream);
  if (status != Z_STREAM_END || stream.total_out != size) archive.Fail("a deflated entry is broken");
  return out;
}

}  // namespace

std::map<std::string, std::string> UnzippedFiles(const std::filesystem::path& path) {
  const TArchive archive(path);
  // The end of the central directory: its record is the last 22 bytes but a comment.
  constexpr uint32_t kEnd = 0x06054b50, kEntry = 0x02014b50, kLocal = 0x04034b50;
  if (archive.Size() < 22) archive.Fail("no ZIP archive");
  uint64_t end = archive.Size() - 22;
  while (archive.Read(end, 4) != kEnd) {
    // The comment length is a 16-bit field, so the record cannot start further than 22 + 0xFFFF
    // bytes from the end; `end` must not drop below zero either, being unsigned.
    if (end == 0 || archive.Size() - end > 22 + 0xFFFF) archive.Fail("no ZIP archive");
    --end;
  }
  const uint32_t count = archive.Read(end + 10, 2);
  uint64_t entry = archive.Read(end + 16, 4);
  std::map<std::string, std::string> files;
  for (uint32_t i = 0; i < count; ++i) {
    if (archive.Read(entry, 4) != kEntry) archive.Fail("a broken central directory");
    // The sizes come from the central directory because a local header may hold zeros when the
    // archive was written as a stream.
    const uint32_t method = archive.Read(entry + 10, 2);
    const uint32_t packed = archive.Read(entry + 20, 4);
    const uint32_t size = archive.Read(entry + 24, 4);
    const uint32_t nameLength = archive.Read(entry + 28, 2);
    const uint32_t extraLength = archive.Read(entry + 30, 2);
    const uint32_t commentLength = archive.Read(entry + 32, 2);
    const uint64_t local = archive.Read(entry + 42, 4);
    const std::string name = archive.Slice(entry + 46, nameLength);
    if (archive.Read(local, 4) != kLocal) archive.Fail(name + ": no local header");
    // The local header has its own name and extra lengths, and its extra field can differ from the
    // central one. With a name of 8 bytes and no extra field, the data starts at local + 38.
    const uint64_t data = local + 30 + archive.Read(local + 26, 2) + archive.Read(local + 28, 2);
    const std::string bytes = archive.Slice(data, packed);
    if (method == 0) {
      // A name that occurs twice keeps the content of its later entry.
      files[name] = bytes;
    } else if (method == 8) {
      files[name] = Inflate(archive, bytes, size);
    } else {
      archive.Fail(name + ": compressed with method " + std::to_string(method));
    }
    const std::string& content = files[name];
    if (crc32(0, reinterpret_cast<const Bytef*>(content.data()),
              static_cast<uInt>(content.size())) != archive.Read(entry + 16, 4))
      archive.Fail(name + ": its CRC-32 is not that of its content");
    entry += 46 + nameLength + extraLength + commentLength;
  }
  return files;
}

}  // namespace zk::test
