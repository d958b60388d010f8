#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/render/PageRecords.h"
#include "host/report/zkrwReport.h"

namespace zk {

// --format html, and the pages of the browser interface's preview: the report's pages as
// HTML, each line holding the same cells as the text output (the same placing rules, the
// same page breaks, "Página N de M"), bold where an item says so.
//
// While the report prints, each page is kept as compact records of its items' texts (as the
// PDF renderer keeps them), so that any one page can be written on its own once the page
// count is known, in time proportional to that page alone.
//
// Every text is escaped: nothing a database or a parameter holds becomes markup.
class THtmlRenderer final : public TzkReportObserver {
 public:
  // Extra attributes for the element of one line, already escaped (" data-x=\"...\""), or
  // the empty text; called with the page (from 1) and the line (from 0).
  using TLineAttributes = std::function<std::string(int page, int line)>;

  explicit THtmlRenderer(const TzkPageDef& page);
  ~THtmlRenderer() override;

  void PageStarted(int page) override;
  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& section) override;
  void Finished(int pageCount) override;

  int PageCount() const { return FPageCount; }

  // REQUIRES Finished and 1 <= page <= PageCount(). Appends page `page` as
  //   <div class="page" data-page="N"><div class="l">…</div>…</div>
  // with one element per line of the page (the definition's lines per page; without a
  // limit, as many as the page uses), its text without trailing blanks, runs of bold cells
  // in <b>. A line that shows nothing is an empty element.
  void AppendPage(std::string& out, int page, const TLineAttributes& attributes = {}) const;

  // REQUIRES Finished. Writes the whole report as one HTML document with the styles that lay
  // its pages out on the definition's paper, one page per sheet when printed.
  void WriteTo(std::FILE* out, const std::string& title) const;

  // Bytes the records of the pages take.
  size_t MemoryBytes() const;

 private:
  std::string Styles() const;

  TzkPageDef FPage;
  TPageRecords FRecords;
  int FPageCount = 0;
};

}  // namespace zk
