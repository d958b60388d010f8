/*
 * Splits each person's open installments into buckets by days overdue and adds them up per company
 * and overall. Sheet rows come in through TAgeing: Begin finds the columns, Rows credits each
 * installment to the bill heading last read, and Table then builds the ordered result, which
 * AgeingRows turns back into sheet rows. The bucket vectors made here hold Ends.size() + 2
 * elements, the first for what is not yet due and the last for what lies beyond the final end.
 * Captions, totals and amount columns rely on that same order. Amounts stay whole cents
 * throughout.
 */
#include "app/render/Ageing.h"

#include <algorithm>
#include <charconv>

#include "app/common/AppError.h"
#include "app/render/SheetLayout.h"
#include "platform/Exception.h"
#include "platform/Locale.h"

namespace zk {

namespace {

// The match is by title, not by position, so the sheet may order its columns freely. Returns -1
// when no title matches, which has to be tested before the result is used as an index.
int ColumnTitled(const std::vector<TSheetColumn>& columns, TSheetField field) {
  const std::string title = SheetColumnOf(field).Title;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].Title == title) return static_cast<int>(i);
  }
  return -1;
}

// A missing column, an empty cell and a text cell all read as 0, so an installment without a days
// overdue value falls into bucket 0.
int64_t CellValue(const TSheetBatch& batch, size_t row, int column) {
  if (column < 0) return 0;
  const TSheetCell& cell = batch.Cell(row, static_cast<size_t>(column));
  return cell.Type == TSheetCellType::Empty || cell.Type == TSheetCellType::Text ? 0 : cell.Value;
}

// `into` must be at least as long as `what`, since it is not grown; Table sizes its totals for
// this beforehand.
void Add(std::vector<int64_t>& into, const std::vector<int64_t>& what) {
  for (size_t i = 0; i < what.size(); ++i)
    into[i] += what[i];
}

}  // namespace

TAgeingRanges ParseAgeingRanges(std::string_view text) {
  const std::string expected =
      "--ageing " + std::string(text) +
      ": expected the last day of each range, ascending, separated by commas, e.g. 30,60,90,180";
  TAgeingRanges ranges;
  // The default ends must go first: with 180 still at the back, a first piece of 30 would be
  // refused as not ascending.
  ranges.Ends.clear();
  size_t start = 0;
  // The test is <= so that an empty text and the piece after a trailing comma are still looked at
  // and refused: for "30," the second pass starts at 3, the text's size, and finds an empty piece.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    int days = 0;
    const auto [at, error] = std::from_chars(piece.data(), piece.data() + piece.size(), days);
    // Stopping before the piece's end rejects "30x" and "30 60", and a number too large for int
    // comes back as an error. A repeated end such as 30,30 fails too, as its second range would
    // hold no day.
    if (piece.empty() || error != std::errc() || at != piece.data() + piece.size() || days < 1 ||
        days > 36500 || (!ranges.Ends.empty() && days <= ranges.Ends.back())) {
      throw EUsageError(expected);
    }
    ranges.Ends.push_back(days);
    start = end + 1;
  }
  return ranges;
}

// An end belongs to its own range: with 30,60,90,180, day 30 gives bucket 1, day 31 bucket 2 and
// day 181 bucket 5. The first end not exceeded wins, which is right only while Ends ascends.
size_t AgeingBucketOf(const TAgeingRanges& ranges, int64_t daysOverdue) {
  if (daysOverdue <= 0) return 0;
  for (size_t i = 0; i < ranges.Ends.size(); ++i) {
    if (daysOverdue <= ranges.Ends[i]) return i + 1;
  }
  return ranges.Ends.size() + 1;
}

std::vector<std::string> AgeingCaptions(const TAgeingRanges& ranges, bool english) {
  std::vector<std::string> captions{english ? "Not yet due" : "A vencer"};
  // Each range starts the day after the previous end: 30,60 gives "1-30 days", "31-60 days" and
  // then "Over 60 days".
  int from = 1;
  for (const int end : ranges.Ends) {
    captions.push_back(english ? std::to_string(from) + "-" + std::to_string(end) + " days"
                               : std::to_string(from) + " a " + std::to_string(end) + " dias");
    from = end + 1;
  }
  // Ends must not be empty here, as back() needs an element; ParseAgeingRanges returns at least
  // one end or raises.
  const std::string last = std::to_string(ranges.Ends.back());
  captions.push_back(english ? "Over " + last + " days" : "Acima de " + last + " dias");
  return captions;
}

TAgeingOrder ParseAgeingOrder(std::string_view text) {
  if (text == "codigo" || text == "code") return TAgeingOrder::PersonCode;
  if (text == "nome" || text == "name") return TAgeingOrder::Name;
  if (text == "vencido" || text == "overdue") return TAgeingOrder::Overdue;
  throw EUsageError("--ageing-order " + std::string(text) +
                    ": expected codigo (the person's code), nome (the name) or vencido (the "
                    "overdue balance, largest first)");
}

int64_t TAgeingLine::Open() const {
  int64_t sum = 0;
  for (const int64_t cents : Buckets) sum += cents;
  return sum;
}

int64_t TAgeingLine::Overdue() const {
  return Open() - (Buckets.empty() ? 0 : Buckets.front());
}

// Sorts copies, so the table keeps its own order. Balances of zero or less are left out, and ties
// go by company and then person, which makes the cut at `count` repeatable.
std::vector<TAgeingLine> TAgeingTable::LargestOverdue(size_t count) const {
  std::vector<TAgeingLine> all;
  for (const auto& company : Companies) {
    for (const auto& line : company.Lines) {
      if (line.Overdue() > 0) all.push_back(line);
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const TAgeingLine& a, const TAgeingLine& b) {
    if (a.Overdue() != b.Overdue()) return a.Overdue() > b.Overdue();
    if (a.Company != b.Company) return a.Company < b.Company;
    return a.Person < b.Person;
  });
  if (all.size() > count) all.resize(count);
  return all;
}

void RequireAgeingModel(int model) {
  if (model != 1) {
    throw Exception("the ageing is read from the installment lines of the analytical model; "
                    "print it with -p pModelo=1");
  }
}

TAgeing::TAgeing(TAgeingRanges ranges, bool listZero)
    : FRanges(std::move(ranges)), FListZero(listZero) {}

void TAgeing::Begin(const std::vector<TSheetColumn>& columns) {
  using F = TSheetField;
  // Only the analytical layout has the installments' due dates and days overdue.
  FDays = ColumnTitled(columns, F::DaysOverdue);
  // Leaving FDays at -1 is what makes Rows ignore the whole sheet of another layout.
  if (FDays < 0) return;
  FKind = ColumnTitled(columns, F::Kind);
  FCompany = ColumnTitled(columns, F::Company);
  FPerson = ColumnTitled(columns, F::Person);
  FName = ColumnTitled(columns, F::Name);
  FOpen = ColumnTitled(columns, F::OpenAmount);
}

// FCurrent and FHaveCurrent outlive the call, so a bill heading at the end of one batch still
// governs the installments that open the next.
void TAgeing::Rows(const TSheetBatch& batch) {
  if (FDays < 0 || FKind < 0) return;
  const std::string_view heading = LineKindName(TSheetLineKind::BillHeading);
  const std::string_view installment = LineKindName(TSheetLineKind::Installment);
  for (size_t r = 0; r < batch.RowCount(); ++r) {
    const TSheetCell& kindCell = batch.Cell(r, static_cast<size_t>(FKind));
    if (kindCell.Type != TSheetCellType::Text) continue;
    const std::string_view kind = batch.Text(kindCell);
    if (kind == heading) {
      FCurrent = {CellValue(batch, r, FCompany), CellValue(batch, r, FPerson)};
      FHaveCurrent = true;
      TAgeingLine& line = FLines[FCurrent];
      // Empty buckets mean that operator[] has just made the line. Further bills of the same
      // person find them filled, and so keep the amounts added so far and the first name read.
      if (line.Buckets.empty()) {
        line.Company = FCurrent.Company;
        line.Person = FCurrent.Person;
        line.Buckets.assign(FRanges.Ends.size() + 2, 0);
        if (FName >= 0) {
          const TSheetCell& name = batch.Cell(r, static_cast<size_t>(FName));
          if (name.Type == TSheetCellType::Text) line.Name = std::string(batch.Text(name));
        }
      }
    } else if (kind == installment && FHaveCurrent && FOpen >= 0) {
      // An installment's open amount stands on its last line alone.
      const TSheetCell& open = batch.Cell(r, static_cast<size_t>(FOpen));
      if (open.Type != TSheetCellType::Amount) continue;
      // With the default ends, 15000 cents that are 45 days overdue go to bucket 2. The bucket
      // index cannot pass the end, because the line was sized from the same FRanges.
      FLines[FCurrent].Buckets[AgeingBucketOf(FRanges, CellValue(batch, r, FDays))] += open.Value;
    }
  }
}

void TAgeing::End() {}

TAgeingTable TAgeing::Table(TAgeingOrder order, bool english) const {
  TAgeingTable table;
  table.Captions = AgeingCaptions(FRanges, english);
  const size_t buckets = FRanges.Ends.size() + 2;
  table.Totals.assign(buckets, 0);
  for (const auto& [key, line] : FLines) {
    // Each bucket is tested, not the sum: 500 in one bucket and -500 in another add up to zero but
    // still deserve a line.
    const bool hasOpen =
        std::any_of(line.Buckets.begin(), line.Buckets.end(), [](int64_t c) { return c != 0; });
    // Skipping comes before the company is added, so a company whose lines are all skipped does
    // not appear at all.
    if (!hasOpen && !FListZero) continue;
    // The map is ordered by company and then person, so a company's lines are adjacent and
    // comparing with the last company added is enough.
    if (table.Companies.empty() || table.Companies.back().Company != key.Company) {
      table.Companies.push_back({key.Company, {}, std::vector<int64_t>(buckets, 0)});
    }
    TAgeingCompany& company = table.Companies.back();
    company.Lines.push_back(line);
    Add(company.Totals, line.Buckets);
    Add(table.Totals, line.Buckets);
  }
  for (auto& company : table.Companies) {
    auto& lines = company.Lines;
    switch (order) {
      case TAgeingOrder::PersonCode:
        break;  // the map's order
      case TAgeingOrder::Name:
        std::stable_sort(lines.begin(), lines.end(), [](const TAgeingLine& a, const TAgeingLine& b) {
          // Equal names fall back to the person's code, so namesakes keep a fixed order.
          const int c = CollateCompare(a.Name, b.Name);
          return c != 0 ? c < 0 : a.Person < b.Person;
        });
        break;
      case TAgeingOrder::Overdue:
        std::stable_sort(lines.begin(), lines.end(), [](const TAgeingLine& a, const TAgeingLine& b) {
          return a.Overdue() != b.Overdue() ? a.Overdue() > b.Overdue() : a.Person < b.Person;
        });
        break;
    }
  }
  return table;
}

// Replaces whatever `columns` held. With four ends there are six buckets, hence eleven columns:
// three that identify the person, amounts at 3 to 8, overdue at 9 and open at 10.
TSheetBatch AgeingRows(const TAgeingTable& table, bool english, std::vector<TSheetColumn>& columns) {
  using T = TSheetCellType;
  columns = {{"Empresa", T::Integer}, {"Pessoa", T::Integer}, {english ? "Name" : "Nome", T::Text}};
  if (english) {
    columns[0].Title = "Company";
    columns[1].Title = "Person";
  }
  for (const std::string& caption : table.Captions) columns.push_back({caption, T::Amount});
  columns.push_back({english ? "Overdue" : "Vencido", T::Amount});
  columns.push_back({english ? "Open" : "Saldo", T::Amount});
  TSheetBatch rows(columns.size());
  // Fills the row started last, so StartRow must come before each call. Overdue and open are
  // worked out again from the buckets, for total rows just as for persons.
  const auto amounts = [&](const std::vector<int64_t>& buckets) {
    int64_t open = 0;
    for (size_t b = 0; b < buckets.size(); ++b) {
      rows.SetValue(3 + b, T::Amount, buckets[b]);
      open += buckets[b];
    }
    const int64_t notDue = buckets.empty() ? 0 : buckets.front();
    rows.SetValue(3 + buckets.size(), T::Amount, open - notDue);
    rows.SetValue(4 + buckets.size(), T::Amount, open);
  };
  for (const TAgeingCompany& company : table.Companies) {
    for (const TAgeingLine& line : company.Lines) {
      rows.StartRow(TSheetRowStyle::Detail);
      rows.SetValue(0, T::Integer, line.Company);
      rows.SetValue(1, T::Integer, line.Person);
      rows.SetText(2, line.Name);
      amounts(line.Buckets);
    }
    rows.StartRow(TSheetRowStyle::Total);
    rows.SetValue(0, T::Integer, company.Company);
    rows.SetText(2, english ? "Company total" : "Total da empresa");
    amounts(company.Totals);
  }
  rows.StartRow(TSheetRowStyle::Total);
  rows.SetText(2, english ? "Grand total" : "Total geral");
  amounts(table.Totals);
  return rows;
}

}  // namespace zk
