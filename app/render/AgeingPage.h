#pragma once

// The ageing's summary pages after a PDF's report (--format pdf --ageing): a bar chart of each
// company's open balance by bucket, then the table of the workbook's sheet "Vencimentos" (each
// person's buckets, "Vencido" and "Saldo", company totals and the grand total in bold), on as
// many pages as its lines need, the column titles repeated on each. Amounts are printed with
// "#,##0.00" in the user's locale; a bar's height is its company's bucket total over the largest
// of the chart (a negative total, a credit, draws no bar).

#include <string>

#include "app/render/Ageing.h"
#include "app/render/PdfDocument.h"

namespace zk {

// What the pages say besides the table.
struct TAgeingPageTexts {
  std::string PeriodEnd;    // the date the ageing stands at ("pDataFinal" as the form held it)
  std::string ReportTitle;  // the report's title, at each page's top right
  bool English = false;     // the captions' language, as the table's
};

// The pages of `table`, laid out on `pdf`'s paper and measured in its font; added to it with
// AddPages. REQUIRES what TPdfDocument::AddPages requires. Raises what AddPages raises.
void AddAgeingPages(TPdfDocument& pdf, const TAgeingTable& table, const TAgeingPageTexts& texts);

}  // namespace zk
