#pragma once

// A ZIP archive (the container of a workbook) written front to back, so the file it goes to
// need not be seekable: each entry's size and CRC are known before its header is written. The
// entries are deflated; their time is the archive format's earliest (1 January 1980), so the
// same content makes the same bytes. ZIP64 records are written where a size or an offset does
// not fit in 32 bits, and only then.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/render/workbook/Deflate.h"

namespace zk {

// Writes `bytes` to `out`. Raises Exception with the system's words when it cannot.
void WriteAll(std::FILE* out, std::string_view bytes);

class TZipWriter {
 public:
  // Writes to `out` from its position; `out` outlives this object.
  explicit TZipWriter(std::FILE* out);

  // An entry holding `content`. Raises Exception when the file cannot be written.
  void Add(std::string_view name, std::string_view content);
  // An entry of deflate pieces already made (Deflate.h): `sum` says what they hold, and
  // `writeData` must write exactly sum.Compressed bytes to the file it is given. Raises as Add.
  void AddDeflated(std::string_view name, const TDeflateSum& sum,
                   const std::function<void(std::FILE*)>& writeData);
  // Writes the central directory. Nothing may be added after. Raises as Add.
  void Finish();

 private:
  struct TEntry {
    std::string Name;
    TDeflateSum Sum;
    uint64_t Offset = 0;
  };
  void Write(std::string_view bytes);

  std::FILE* FOut;
  uint64_t FOffset = 0;
  std::vector<TEntry> FEntries;
};

}  // namespace zk
