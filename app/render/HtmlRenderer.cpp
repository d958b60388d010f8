/*
 * Collects a report's printed sections as records and turns them into HTML afterwards. While
 * printing, PageStarted and SectionPrinted feed FRecords; Finished supplies the page total, which
 * page-count texts need, so pages are to be rendered only after it. AppendPage rebuilds one page
 * as a grid of character cells and emits its lines, and WriteTo wraps the pages in a document with
 * the rules from Styles. Rendering changes no member, so a page can be produced repeatedly and in
 * any order.
 */
#include "app/render/HtmlRenderer.h"

#include <algorithm>
#include <cstdio>

#include "app/common/Html.h"
#include "app/render/PageLayout.h"

namespace zk {

THtmlRenderer::THtmlRenderer(const TzkPageDef& page) : FPage(page) {}
THtmlRenderer::~THtmlRenderer() = default;

void THtmlRenderer::PageStarted(int /*page*/) {
  FRecords.PageStarted();
}

void THtmlRenderer::SectionPrinted(const TzkrwReport& /*report*/,
                                   const TzkPrintedSection& section) {
  FRecords.Add(section);
}

void THtmlRenderer::Finished(int pageCount) {
  FPageCount = pageCount;
}

size_t THtmlRenderer::MemoryBytes() const {
  return FRecords.MemoryBytes();
}

void THtmlRenderer::AppendPage(std::string& out, int page,
                               const TLineAttributes& attributes) const {
  // A page outside the recorded range appends nothing. Pages count from 1 here, but from 0 in
  // FRecords.
  if (page < 1 || static_cast<size_t>(page) > FRecords.PageCount()) return;
  const auto [begin, end] = FRecords.PageRange(static_cast<size_t>(page) - 1);
  // Starts from the definition's line count and grows to cover the lowest record, so that
  // cells[r.Line] below stays in range even for a record beyond that count.
  size_t lines = FPage.Lines > 0 ? static_cast<size_t>(FPage.Lines) : 0;
  for (size_t i = begin; i < end; ++i)
    lines = std::max(lines, static_cast<size_t>(FRecords.Record(i).Line) + 1);

  // The cells of each line and whether each is bold; page counts go last, as in the text
  // output, so that they show over anything else in their cells.
  std::vector<std::u32string> cells(lines);
  // Runs parallel to cells: both are resized together, so a position valid in a line is valid in
  // its marks.
  std::vector<std::vector<bool>> bold(lines);
  TzkItemDef def;
  // Pass 0 places ordinary items and pass 1 the page counts. Within a pass, a later record
  // overwrites the cells of an earlier one.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = begin; i < end; ++i) {
      const TPageRecords::TRecord& r = FRecords.Record(i);
      const bool count = (r.Flags & TPageRecords::kPageCount) != 0;
      if (count != (pass == 1)) continue;
      FRecords.ItemOf(r, def);
      const std::u32string text =
          ItemCells(count ? PageCountText(def, page, FPageCount) : def.Text);
      const TPlacement p = PlaceItem(def, static_cast<int>(text.size()));
      // Nothing of the item is visible; going on would also turn a negative length into a huge
      // size.
      if (p.Length <= 0) continue;
      std::u32string& line = cells[r.Line];
      std::vector<bool>& marks = bold[r.Line];
      const size_t stop = static_cast<size_t>(p.Start + p.Length);
      if (line.size() < stop) {
        line.resize(stop, U' ');
        marks.resize(stop, false);
      }
      for (int k = 0; k < p.Length; ++k) {
        // Skip is the number of leading characters cut off: with Start 0, Skip 2 and Length 3,
        // "ABCDE" shows "CDE" in cells 0 to 2.
        line[static_cast<size_t>(p.Start + k)] = text[static_cast<size_t>(p.Skip + k)];
        marks[static_cast<size_t>(p.Start + k)] = (r.Flags & TPageRecords::kBold) != 0;
      }
    }
  }

  out += "<div class=\"page\" data-page=\"";
  out += std::to_string(page);
  out += "\">";
  for (size_t l = 0; l < lines; ++l) {
    std::u32string& line = cells[l];
    // Only the text is shortened; its marks keep their length, so the loops below are bounded by
    // line.size().
    while (!line.empty() && line.back() == U' ')
      line.pop_back();
    out += "<div class=\"l\"";
    if (attributes && !line.empty()) out += attributes(page, static_cast<int>(l));
    out += '>';
    size_t k = 0;
    while (k < line.size()) {
      const bool b = bold[l][k];
      size_t run = k;
      // Extends the run while boldness stays the same, so a tag is written per run and not per
      // character. With cells 0 to 3 bold out of 10, the runs are 0-4 and 4-10, ends excluded.
      while (run < line.size() && bold[l][run] == b)
        ++run;
      if (b) out += "<b>";
      AppendHtmlEscaped(out, std::u32string_view(line).substr(k, run - k));
      if (b) out += "</b>";
      k = run;
    }
    out += "</div>";
  }
  out += "</div>\n";
}

std::string THtmlRenderer::Styles() const {
  // The paper less its margins, shared out in cells and lines as the PDF does; the font is
  // as large as a line allows, and spaced so that a line of cells spans the width.
  double width = 210.0, height = 297.0;  // A4, mm
  if (FPage.Paper == "Letter") width = 215.9, height = 279.4;
  // Swapped once the paper is chosen, so landscape applies to both sizes.
  if (FPage.Landscape) std::swap(width, height);
  const double innerWidth = width - 2 * FPage.MarginMm;
  const double innerHeight = height - 2 * FPage.MarginMm;
  const double cell = innerWidth / std::max(1, FPage.Columns);
  // Without a line limit there is no height to divide, so the line height follows from the cell
  // width.
  const double line = FPage.Lines > 0 ? innerHeight / FPage.Lines : cell * 1.6;
  const double font = std::min(line / 1.1, cell / 0.602);
  const double spacing = std::max(0.0, cell - 0.602 * font);
  char css[1024];
  // snprintf cuts off what does not fit, so longer rules need a larger buffer. The arguments must
  // follow the order of the placeholders.
  std::snprintf(css, sizeof css,
                "@page{size:%.1fmm %.1fmm;margin:%.1fmm}"
                "body{margin:0;background:#fff;color:#000}"
                ".page{font-family:'DejaVu Sans Mono',monospace;font-size:%.3fmm;"
                "letter-spacing:%.3fmm;width:%.2fmm;height:%.2fmm;overflow:hidden;"
                "break-after:page;page-break-after:always}"
                ".page:last-child{break-after:auto;page-break-after:auto}"
                ".l{white-space:pre;height:%.3fmm;line-height:%.3fmm}"
                "@media screen{body{background:#ddd}.page{background:#fff;margin:8mm auto;"
                "padding:%.1fmm;box-shadow:0 1px 4px #888}}",
                width, height, FPage.MarginMm, font, spacing, innerWidth, innerHeight, line, line,
                FPage.MarginMm);
  return css;
}

void THtmlRenderer::WriteTo(std::FILE* out, const std::string& title) const {
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  // The title is escaped like the page texts, as it may hold markup characters.
  AppendHtmlEscaped(head, title);
  head += "</title>\n<style>";
  head += Styles();
  head += "</style>\n</head>\n<body>\n";
  std::fwrite(head.data(), 1, head.size(), out);
  std::string page;
  for (int p = 1; p <= static_cast<int>(FRecords.PageCount()); ++p) {
    // One string serves all pages, so only a single page's HTML is held at a time.
    page.clear();
    AppendPage(page, p);
    std::fwrite(page.data(), 1, page.size(), out);
  }
  static const char kTail[] = "</body>\n</html>\n";
  // Less one, to leave out the terminating null character.
  std::fwrite(kTail, 1, sizeof kTail - 1, out);
}

}  // namespace zk
