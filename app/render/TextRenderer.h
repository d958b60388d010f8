#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/render/PageLayout.h"
#include "app/common/StreamBuffer.h"

#include "host/report/zkrwReport.h"

namespace zk {

// --format text: the pages as fixed-width lines of the definition's columns, at most the
// definition's page height each, a form feed before every page but the first. Trailing blanks
// and blank lines at a page's end are not written.
//
// Pages are composed as they print and spooled to an unnamed temporary file, so memory stays
// flat however long the report; only the lines that show the page count wait, as a note of
// their place, until the count is known. WriteTo copies the spool to the output with those
// lines completed.
class TTextRenderer : public TzkReportObserver {
 public:
  explicit TTextRenderer(const TzkPageDef& page);
  ~TTextRenderer() override;

  void PageStarted(int page) override;
  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) override;
  void PageEnded(int page) override;
  void Finished(int pageCount) override;

  // REQUIRES Finished. Raises Exception when the spool cannot be read back.
  void WriteTo(std::FILE* out);
  int PageCount() const { return FPageCount; }

 private:
  struct TPendingLine {
    uint64_t Offset = 0;  // of the line's text in the spool
    uint32_t Length = 0;  // bytes, without the line break
    int Page = 0;
    std::vector<const TzkItemDef*> Items;  // page-count items of the line
  };
  void FlushPage();
  void Spool(const std::string& bytes);

  TzkPageDef FPage;
  struct TSpoolCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  TStreamBuffer FSpoolBuffer{size_t{256} << 10};  // outlives FSpool
  std::unique_ptr<std::FILE, TSpoolCloser> FSpool;
  uint64_t FSpoolSize = 0;
  std::vector<TPendingLine> FPending;
  // The page being composed.
  int FCurrentPage = 0;
  bool FPageOpen = false;
  // Lines [0, FUsedLines) belong to the page; the vectors only grow, so that the lines of one
  // page reuse the storage of the previous one.
  size_t FUsedLines = 0;
  std::vector<TPageLine> FLines;
  std::vector<std::vector<const TzkItemDef*>> FLineCounts;  // page-count items per line
  std::u32string FCells;  // the cells of the item being placed
  int FPagesWritten = 0;
  int FPageCount = 0;
  std::string FBuffer;
};

}  // namespace zk
