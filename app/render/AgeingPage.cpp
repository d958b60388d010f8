/*
 * Draws the ageing table as PDF pages: a title, a bar chart per company on the first page, then
 * the table over as many pages as it takes. TLayout first turns the table into printable rows,
 * then FitColumns picks the font size and column places from the measured texts, and only then are
 * pages filled from top to bottom. The drawing methods take a top position and mostly return where
 * the next block starts. Positions grow downwards from the top of the paper, and the PDF gets the
 * pages only once all are laid out.
 */
#include "app/render/AgeingPage.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SysUtils.h"

namespace zk {

namespace {

// About 28.35 points.
constexpr double kMargin = 72.0 / 25.4 * 10;  // 10 mm, as the report's pages
constexpr double kTitleSize = 11;
constexpr double kLargestSize = 7.5;  // the table's, shrunk until its columns fit
constexpr double kSmallestSize = 4;
constexpr double kMinNameWidth = 90;
constexpr double kGap = 8;             // between two columns
constexpr double kPlotHeight = 130;    // the chart's bars at their tallest
// The buckets' colours, those of the browser's ageing view: not yet due in blue, then from
// yellow to dark red as the days overdue grow.
constexpr TPdfColour kBucketColours[] = {
    {0x3b / 255.0, 0x7d / 255.0, 0xd8 / 255.0}, {0xf2 / 255.0, 0xb1 / 255.0, 0x34 / 255.0},
    {0xef / 255.0, 0x8a / 255.0, 0x3c / 255.0}, {0xe0 / 255.0, 0x60 / 255.0, 0x3a / 255.0},
    {0xc2 / 255.0, 0x3b / 255.0, 0x32 / 255.0}, {0x8e / 255.0, 0x24 / 255.0, 0x30 / 255.0},
    {0x5e / 255.0, 0x1a / 255.0, 0x2a / 255.0}, {0x3a / 255.0, 0x10 / 255.0, 0x20 / 255.0}};
constexpr TPdfColour kGridColour = {0.8, 0.8, 0.8};

// One line of the table as it prints.
struct TRow {
  // All kinds but Person print in bold, and only CompanyHeading has no amounts.
  enum TKind { CompanyHeading, Person, CompanyTotal, GrandTotal } Kind;
  std::string Code, Name;
  std::vector<std::string> Amounts;  // the buckets, then "Vencido" and "Saldo"
  int64_t Company = 0;
};

class TLayout {
 public:
  // Keeps references to all three arguments, so they must outlive the layout. The rows are
  // formatted here, once, because FitColumns may measure them at several sizes.
  TLayout(TPdfDocument& pdf, const TAgeingTable& table, const TAgeingPageTexts& texts)
      : FPdf(pdf), FTable(table), FTexts(texts), FAmount("#,##0.00") {
    const auto [width, height] = pdf.PaperSize();
    FWidth = width, FHeight = height;
    MakeRows();
  }

  std::vector<TPdfDrawnPage> Pages() {
    // Must come first: title, chart and header all use FSize, and the header also needs FRowHeight
    // and the column edges set here.
    FitColumns();
    std::vector<TPdfDrawnPage> pages(1);
    double y = Title(pages.back());
    y = Chart(pages.back(), y);
    const double bottom = FHeight - kMargin - FRowHeight * 1.5;  // room for the sheet number
    y = Header(pages.back(), y + FRowHeight);
    int64_t company = 0;
    for (const TRow& row : FRows) {
      // A company's heading goes on the page of its first line.
      const double needs = row.Kind == TRow::CompanyHeading ? 2 * FRowHeight : FRowHeight;
      // A heading asks for two rows, 22.5 points at size 7.5, so that it does not stand alone at
      // the foot of a page.
      if (y + needs > bottom) {
        pages.emplace_back();
        // Later pages repeat the title and the column titles but not the chart.
        y = Header(pages.back(), Title(pages.back()) + FRowHeight);
        // A company cut by the page goes on under its heading again.
        if (row.Kind != TRow::CompanyHeading && row.Kind != TRow::GrandTotal) {
          // `company` still holds the code from the last heading printed, which is the company
          // being cut. The grand total belongs to no company, so it gets no such heading.
          Line(pages.back(), y, TRow{TRow::CompanyHeading, "",
                                     CompanyName(company) + (FTexts.English ? " (continued)"
                                                                            : " (continuação)"),
                                     {}, company});
          y += FRowHeight;
        }
      }
      if (row.Kind == TRow::CompanyHeading) company = row.Company;
      Line(pages.back(), y, row);
      y += FRowHeight;
    }
    // The sheet count is known only now, so the numbers are added afterwards, in the room kept
    // below `bottom`. A single page carries none.
    if (pages.size() > 1) {
      for (size_t i = 0; i < pages.size(); ++i) {
        const std::string text = (FTexts.English ? "Sheet " : "Folha ") + std::to_string(i + 1) +
                                 (FTexts.English ? " of " : " de ") + std::to_string(pages.size());
        pages[i].Texts.push_back({FWidth - kMargin, FHeight - kMargin, FSize, false,
                                  TPdfTextAlign::Right, 0, text});
      }
    }
    return pages;
  }

 private:
  // 123456 cents are formatted as the value 1234.56.
  std::string Money(int64_t cents) const { return FAmount.Format(static_cast<double>(cents) / 100); }
  std::string CompanyName(int64_t company) const {
    return (FTexts.English ? "Company " : "Empresa ") + std::to_string(company);
  }

  // Appends two amounts more than there are buckets, in the order of FTitles from its third
  // element on; FitColumns and Line pair them by index.
  void AddAmounts(TRow& row, const std::vector<int64_t>& buckets) const {
    int64_t open = 0;
    for (const int64_t cents : buckets) {
      row.Amounts.push_back(Money(cents));
      open += cents;
    }
    row.Amounts.push_back(Money(open - (buckets.empty() ? 0 : buckets.front())));
    row.Amounts.push_back(Money(open));
  }

  void MakeRows() {
    const bool en = FTexts.English;
    for (const TAgeingCompany& company : FTable.Companies) {
      FRows.push_back({TRow::CompanyHeading, "", CompanyName(company.Company), {}, company.Company});
      for (const TAgeingLine& line : company.Lines) {
        FRows.push_back({TRow::Person, std::to_string(line.Person), line.Name, {}, company.Company});
        AddAmounts(FRows.back(), line.Buckets);
      }
      FRows.push_back({TRow::CompanyTotal, "", en ? "Company total" : "Total da empresa", {},
                       company.Company});
      AddAmounts(FRows.back(), company.Totals);
    }
    // The grand total row is there even when no company is, so the table has at least one line.
    FRows.push_back({TRow::GrandTotal, "", en ? "Grand total" : "Total geral", {}, 0});
    AddAmounts(FRows.back(), FTable.Totals);
    FTitles = {en ? "Person" : "Pessoa", en ? "Name" : "Nome"};
    for (const std::string& caption : FTable.Captions) FTitles.push_back(caption);
    FTitles.push_back(en ? "Overdue" : "Vencido");
    FTitles.push_back(en ? "Open" : "Saldo");
  }

  static bool IsBold(const TRow& row) { return row.Kind != TRow::Person; }

  // The columns' places at the largest size that leaves the name its room.
  void FitColumns() {
    const size_t amounts = FTitles.size() - 2;
    // Tries 7.5, 7, 6.5 and so on down to 4. The last size is accepted whatever room it leaves for
    // the name, which is what ends the loop.
    for (FSize = kLargestSize;; FSize -= 0.5) {
      double code = FPdf.TextWidth(FTitles[0], FSize, true);
      std::vector<double> widths(amounts);
      for (size_t j = 0; j < amounts; ++j) widths[j] = FPdf.TextWidth(FTitles[j + 2], FSize, true);
      for (const TRow& row : FRows) {
        if (row.Kind == TRow::Person) code = std::max(code, FPdf.TextWidth(row.Code, FSize, false));
        for (size_t j = 0; j < row.Amounts.size(); ++j) {
          // Measured in the weight it prints in, since a bold total may be wider than a plain
          // amount with more digits.
          widths[j] = std::max(widths[j], FPdf.TextWidth(row.Amounts[j], FSize, IsBold(row)));
        }
      }
      // The gaps count too: one after the code and one before each amount. What is left between
      // the margins goes to the name.
      double used = code + kGap;
      for (const double w : widths) used += w + kGap;
      const double name = FWidth - 2 * kMargin - used;
      if (name >= kMinNameWidth || FSize - 0.5 < kSmallestSize) {
        FRowHeight = FSize * 1.5;
        FCodeRight = kMargin + code;
        FNameX = FCodeRight + kGap;
        FNameWidth = std::max(name, kMinNameWidth);
        FAmountRight.clear();
        double right = FNameX + FNameWidth;
        // Each edge is the previous one plus a gap and the column's width. When the name takes
        // exactly the room left, the last edge falls on the right margin.
        for (const double w : widths) FAmountRight.push_back(right += kGap + w);
        return;
      }
    }
  }

  // The page's title; returns where what follows it starts.
  double Title(TPdfDrawnPage& page) const {
    const double baseline = kMargin + kTitleSize;
    page.Texts.push_back({kMargin, baseline, kTitleSize, true, TPdfTextAlign::Left, 0,
                          (FTexts.English ? "Ageing of the open balance at "
                                          : "Posição por vencimento em ") + FTexts.PeriodEnd});
    // The report's title shares the baseline with the heading on the left, so it is given less
    // than half of the paper's width.
    page.Texts.push_back({FWidth - kMargin, baseline, FSize, false, TPdfTextAlign::Right,
                          FWidth / 2 - 2 * kMargin, FTexts.ReportTitle});
    page.Lines.push_back({kMargin, baseline + 5, FWidth - kMargin, baseline + 5, 0.8});
    return baseline + 5 + kTitleSize;
  }

  // The bar chart from `top`; returns where what follows it starts.
  double Chart(TPdfDrawnPage& page, double top) const {
    const bool en = FTexts.English;
    const double size = FSize + 1;
    page.Texts.push_back({kMargin, top + size, size, true, TPdfTextAlign::Left, 0,
                          en ? "Open balance by bucket, per company"
                             : "Saldo em aberto por faixa, por empresa"});
    // One scale serves all companies, so bars can be compared between them. Starting at 0 means
    // that negative totals do not affect it.
    int64_t largest = 0;
    for (const TAgeingCompany& company : FTable.Companies) {
      for (const int64_t cents : company.Totals) largest = std::max(largest, cents);
    }
    const double plotTop = top + size * 2.5;
    const double base = plotTop + kPlotHeight;
    const std::string high = Money(largest), middle = Money(largest / 2), zero = Money(0);
    // Room for the axis amounts, measured so that the plot starts to the right of the widest of
    // these two.
    const double axis = std::max(FPdf.TextWidth(high, FSize, false), FPdf.TextWidth(zero, FSize, false));
    const double left = kMargin + axis + 6, right = FWidth - kMargin;
    for (const auto& [y, text] : {std::pair{plotTop, high},
                                  std::pair{plotTop + kPlotHeight / 2, middle},
                                  std::pair{base, zero}}) {
      // With no positive total all three amounts would read zero, so only the base line is drawn.
      // Comparing doubles exactly works because y is a copy of `base`.
      if (largest == 0 && y != base) continue;
      page.Boxes.push_back({left, y - 0.2, right - left, 0.4, kGridColour});
      page.Texts.push_back({left - 4, y + FSize * 0.35, FSize, false, TPdfTextAlign::Right, 0, text});
    }
    const size_t buckets = FTable.Captions.size();
    // At least one group, so that an empty table does not divide by zero.
    const size_t groups = std::max<size_t>(FTable.Companies.size(), 1);
    const double groupWidth = (right - left) / groups;
    // The bars take at most 80% of their group, and none is wider than 18 points: six buckets in a
    // group of 90 points get 12 each.
    const double bar = std::min(18.0, groupWidth * 0.8 / std::max<size_t>(buckets, 1));
    for (size_t g = 0; g < FTable.Companies.size(); ++g) {
      const TAgeingCompany& company = FTable.Companies[g];
      const double centre = left + groupWidth * (g + 0.5);
      // Centres the whole set of bars on the group, counting the places of empty buckets, so a
      // bucket keeps its position in each company.
      const double x0 = centre - bar * buckets / 2;
      for (size_t b = 0; b < company.Totals.size(); ++b) {
        const int64_t cents = company.Totals[b];
        // Zero and negative totals get no bar; this also keeps the division below from meeting a
        // `largest` of 0.
        if (largest <= 0 || cents <= 0) continue;
        // A bucket of 50000 cents against a largest of 200000 is a quarter of the plot's height,
        // 32.5 points.
        const double h = static_cast<double>(cents) / static_cast<double>(largest) * kPlotHeight;
        page.Boxes.push_back({x0 + bar * b, base - h, bar * 0.85, h, kBucketColours[b % 8]});
      }
      std::string label = CompanyName(company.Company);
      // In a narrow group the label shrinks to the bare company code.
      if (FPdf.TextWidth(label, FSize, false) > groupWidth - 2) label = std::to_string(company.Company);
      page.Texts.push_back({centre, base + FSize * 1.6, FSize, false, TPdfTextAlign::Center,
                            groupWidth - 2, label});
    }
    if (FTable.Companies.empty()) {
      page.Texts.push_back({(left + right) / 2, base - kPlotHeight / 2, FSize + 1, false,
                            TPdfTextAlign::Center, 0,
                            en ? "Nothing is open." : "Nenhum saldo em aberto."});
    }
    // The legend: each bucket's colour and caption, in a row (wrapping at the paper's edge).
    double x = left, y = base + FSize * 3.4;
    for (size_t b = 0; b < buckets; ++b) {
      const double width = FSize + 3 + FPdf.TextWidth(FTable.Captions[b], FSize, false);
      // An entry that would pass the right edge starts a new row, unless it is already the first
      // in its row: wrapping that one would gain nothing.
      if (x > left && x + width > right) x = left, y += FSize * 1.6;
      // The same index modulo 8 as for the bars ties each caption to its colour; a ninth bucket
      // starts again with the first colour.
      page.Boxes.push_back({x, y - FSize * 0.8, FSize * 0.9, FSize * 0.9, kBucketColours[b % 8]});
      page.Texts.push_back({x + FSize + 3, y, FSize, false, TPdfTextAlign::Left, 0,
                            FTable.Captions[b]});
      x += width + 14;
    }
    return y + FSize;
  }

  // The column titles from `top`; returns where the first line starts.
  double Header(TPdfDrawnPage& page, double top) const {
    // The baseline lies at 70% of the row's height, as in Line, which leaves space below for
    // descending letters.
    const double baseline = top + FRowHeight * 0.7;
    page.Texts.push_back({FCodeRight, baseline, FSize, true, TPdfTextAlign::Right, 0, FTitles[0]});
    page.Texts.push_back({FNameX, baseline, FSize, true, TPdfTextAlign::Left, 0, FTitles[1]});
    for (size_t j = 0; j < FAmountRight.size(); ++j) {
      page.Texts.push_back({FAmountRight[j], baseline, FSize, true, TPdfTextAlign::Right, 0,
                            FTitles[j + 2]});
    }
    const double rule = top + FRowHeight + 1;
    // The rule ends at the last amount's edge. FAmountRight has at least the overdue and open
    // columns once FitColumns has run, so back() is valid.
    page.Lines.push_back({kMargin, rule, FAmountRight.back(), rule, 0.6});
    return rule + 2;
  }

  void Line(TPdfDrawnPage& page, double top, const TRow& row) const {
    const double baseline = top + FRowHeight * 0.7;
    const bool bold = IsBold(row);
    // Totals get a thin rule above them, from the name column on, and the grand total a heavier
    // one.
    if (row.Kind == TRow::CompanyTotal || row.Kind == TRow::GrandTotal) {
      page.Lines.push_back({FNameX, top + 0.5, FAmountRight.back(), top + 0.5,
                            row.Kind == TRow::GrandTotal ? 0.8 : 0.3});
    }
    // A heading starts at the margin, not in the name column, and returns early because it has no
    // amounts.
    if (row.Kind == TRow::CompanyHeading) {
      page.Texts.push_back({kMargin, baseline, FSize, true, TPdfTextAlign::Left, 0, row.Name});
      return;
    }
    if (!row.Code.empty()) {
      page.Texts.push_back({FCodeRight, baseline, FSize, false, TPdfTextAlign::Right, 0, row.Code});
    }
    // The name gets its column's width along with the text; amounts pass 0 there, since their
    // columns were already measured to hold them.
    page.Texts.push_back({FNameX, baseline, FSize, bold, TPdfTextAlign::Left, FNameWidth, row.Name});
    for (size_t j = 0; j < row.Amounts.size() && j < FAmountRight.size(); ++j) {
      page.Texts.push_back({FAmountRight[j], baseline, FSize, bold, TPdfTextAlign::Right, 0,
                            row.Amounts[j]});
    }
  }

  TPdfDocument& FPdf;
  const TAgeingTable& FTable;
  const TAgeingPageTexts& FTexts;
  const TFloatFormat FAmount;
  double FWidth = 0, FHeight = 0;
  std::vector<TRow> FRows;
  std::vector<std::string> FTitles;  // "Pessoa", "Nome", the captions, "Vencido", "Saldo"
  // FitColumns sets these for good before anything is drawn; the values here are only placeholders
  // until then.
  double FSize = kLargestSize, FRowHeight = 0;
  double FCodeRight = 0, FNameX = 0, FNameWidth = 0;
  std::vector<double> FAmountRight;  // each amount column's right edge
};

}  // namespace

// The layout lives only for this call, so the references it keeps stay valid. It uses `pdf` for
// the paper size and text widths, and adds the finished pages in one go.
void AddAgeingPages(TPdfDocument& pdf, const TAgeingTable& table, const TAgeingPageTexts& texts) {
  TLayout layout(pdf, table, texts);
  pdf.AddPages(layout.Pages());
}

}  // namespace zk
