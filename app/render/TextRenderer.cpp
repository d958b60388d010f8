/*
 * Composes each printed page in memory, appends it as UTF-8 to a temporary spool, and at the end
 * copies the spool to the output with the page counts filled in. Sections put their items on the
 * lines of the open page; flushing that page drops its blank end and notes, by byte offset, each
 * line that waits for the count. WriteTo follows those notes in spool order, so it relies on
 * Finished having flushed the last page and stored the count.
 */
#include "app/render/TextRenderer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/render/PageLayout.h"
#include "platform/Exception.h"
#include "platform/Utf8.h"
#include "platform/os/Process.h"

namespace zk {

namespace {

// `line` without its trailing blanks.
std::u32string_view Trimmed(const std::u32string& line) {
  // A line of blanks alone gives an empty view. The view points into `line`, which has to outlive
  // it.
  size_t end = line.size();
  while (end > 0 && line[end - 1] == U' ')
    --end;
  return std::u32string_view(line).substr(0, end);
}

}  // namespace

TTextRenderer::TTextRenderer(const TzkPageDef& page) : FPage(page) {
  FSpool.reset(os::OpenTempFile());
  if (!FSpool) {
    throw Exception(std::string("cannot create a temporary file for the pages: ") +
                    std::strerror(errno));
  }
  // Pages are spooled, and read back, in large blocks rather than a system call every few
  // kilobytes.
  FSpoolBuffer.Attach(FSpool.get());
}

TTextRenderer::~TTextRenderer() = default;

void TTextRenderer::PageStarted(int page) {
  if (FPageOpen) FlushPage();
  FCurrentPage = page;
  FPageOpen = true;
  // Clearing the lines the last page used is enough: those from FUsedLines on are empty already,
  // so a page can grow over them again.
  for (size_t i = 0; i < FUsedLines; ++i) {
    FLines[i].Clear();
    FLineCounts[i].clear();
  }
  FUsedLines = 0;
}

void TTextRenderer::SectionPrinted(const TzkrwReport& /*report*/,
                                   const TzkPrintedSection& section) {
  if (!FPageOpen) PageStarted(section.Page);
  for (const TzkPrintedItem& item : section.Items) {
    const TzkItemDef& def = *item.Def;
    const size_t line = static_cast<size_t>(std::max(0, section.FirstLine + def.Line));
    if (FUsedLines <= line) {
      FUsedLines = line + 1;
      if (FLines.size() < FUsedLines) {
        FLines.resize(FUsedLines);
        FLineCounts.resize(FUsedLines);
      }
    }
    if (def.Kind == TzkItemKind::PageCount) {
      // The count is not known yet, so the definition's pointer waits instead of a text; it has to
      // stay valid until WriteTo.
      FLineCounts[line].push_back(&def);
      continue;
    }
    FLines[line].Put(def, item.Text, FCells);
  }
}

void TTextRenderer::PageEnded(int /*page*/) {
  if (FPageOpen) FlushPage();
}

void TTextRenderer::Spool(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), FSpool.get());
  FSpoolSize += bytes.size();
}

void TTextRenderer::FlushPage() {
  FPageOpen = false;
  // A line without text still counts as used when a page count waits on it.
  size_t used = FUsedLines;
  while (used > 0 && FLines[used - 1].Empty() && FLineCounts[used - 1].empty())
    --used;
  FBuffer.clear();
  if (FPagesWritten > 0) FBuffer.push_back('\f');
  for (size_t i = 0; i < used; ++i) {
    const size_t start = FBuffer.size();
    FLines[i].AppendTo(FBuffer);
    if (!FLineCounts[i].empty()) {
      TPendingLine pending;
      // FBuffer will start at FSpoolSize in the spool. With 1000 bytes spooled, a form feed and
      // two lines of 40 bytes with their breaks, the third line starts at 1000 + 1 + 82 = 1083.
      pending.Offset = FSpoolSize + start;
      pending.Length = static_cast<uint32_t>(FBuffer.size() - start);
      pending.Page = FCurrentPage;
      pending.Items = FLineCounts[i];
      FPending.push_back(std::move(pending));
    }
    FBuffer.push_back('\n');
  }
  Spool(FBuffer);
  ++FPagesWritten;
}

void TTextRenderer::Finished(int pageCount) {
  if (FPageOpen) FlushPage();
  FPageCount = pageCount;
}

void TTextRenderer::WriteTo(std::FILE* out) {
  std::FILE* spool = FSpool.get();
  if (std::fflush(spool) != 0 || std::fseek(spool, 0, SEEK_SET) != 0) {
    throw Exception(std::string("cannot read back the spooled pages: ") + std::strerror(errno));
  }
  std::vector<char> chunk(1 << 20);
  uint64_t position = 0;
  // Copies the spool up to `end`.
  const auto copyTo = [&](uint64_t end) {
    while (position < end) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(end - position, chunk.size()));
      const size_t got = std::fread(chunk.data(), 1, want, spool);
      if (got == 0) throw Exception("cannot read back the spooled pages: unexpected end");
      std::fwrite(chunk.data(), 1, got, out);
      position += got;
    }
  };
  std::string text;
  // The notes were added in rising offsets, so one forward pass suffices; each line's break is
  // copied with the text after it.
  for (const TPendingLine& pending : FPending) {
    copyTo(pending.Offset);
    text.resize(pending.Length);
    if (pending.Length > 0 && std::fread(text.data(), 1, pending.Length, spool) != pending.Length) {
      throw Exception("cannot read back the spooled pages: unexpected end");
    }
    position += pending.Length;
    // Items are placed by character position, not by byte, so the line is decoded before they go
    // in and trimmed after.
    std::u32string line = DecodeUtf8(text);
    for (const TzkItemDef* item : pending.Items) {
      PutItem(line, *item, ItemCells(PageCountText(*item, pending.Page, FPageCount)));
    }
    const std::string done = EncodeUtf8(Trimmed(line));
    std::fwrite(done.data(), 1, done.size(), out);
  }
  copyTo(FSpoolSize);
}

}  // namespace zk
