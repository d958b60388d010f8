/*
 * Turns each printed section that has a layout rule into one typed row and passes the rows to a
 * sink in batches. SectionPrinted drives the work: the first such line calls Start, which reads
 * the parameters, maps fields to columns and begins the sink; then each item's text is read back
 * as an amount, date, code or text. The company and establishment are kept between lines,
 * refreshed from the bills dataset by some line kinds and by Progress, so later totals can use
 * them. Finished hands over the last batch and ends the sink.
 */
#include "app/render/SheetRows.h"

#include <cmath>

#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Utf8.h"

namespace zk {

namespace {

// The two limits are tested after a row is complete and whichever is reached first hands the batch
// over, so a batch holds whole rows and may pass the text limit by its last row.
constexpr size_t kRowsPerBatch = 2048;
constexpr size_t kTextPerBatch = 256 * 1024;
// Counts the fields by their last enumerator: None must stay last in TSheetField, or the tables
// indexed by field would be too short.
constexpr size_t kFieldCount = static_cast<size_t>(TSheetField::None) + 1;
// What the report header calls every establishment of a company.
constexpr std::string_view kAllEstablishments = "Todos";

// The cells of one row go to the columns of the model; a field the model lacks goes nowhere.
TSheetField FieldOfItem(const TSheetSectionRule& rule, std::string_view name) {
  for (const TSheetItemRule& item : rule.Items) {
    if (item.Item == name) return item.Field;
  }
  return TSheetField::None;
}

}  // namespace

// Builds the number as one run of digits, integer part and decimals together, and scales it at the
// end. In pt_BR "-1.234,56" collects 123456 with two decimals and returns -123456. Anything that
// does not fit the pattern gives nullopt, never a partial value.
std::optional<int64_t> ReadAmountCents(std::string_view text, const TFormatSettings& settings) {
  text = TrimView(text);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  const std::string_view thousands = settings.ThousandSeparator;
  const std::string_view decimal = settings.DecimalSeparator;
  int64_t units = 0;
  int digits = 0;        // of the integer part
  int group = 0;         // digits since the last thousands separator, or since the start
  bool grouped = false;  // a thousands separator was seen
  bool inDecimals = false;
  int decimals = 0;
  // Groups after the first hold three digits, as the pattern prints them.
  const auto groupEnds = [&] { return grouped ? group == 3 : group >= 1; };
  while (!text.empty()) {
    const char c = text.front();
    if (c >= '0' && c <= '9') {
      if (inDecimals) {
        // A third decimal is refused, not rounded, so the cents are exactly those printed.
        if (++decimals > 2) return std::nullopt;
      } else {
        // Sixteen integer digits and two decimals make at most 18 digits, which fit an int64_t, so
        // `units` cannot overflow.
        if (++digits > 16) return std::nullopt;
        ++group;
      }
      units = units * 10 + (c - '0');
      text.remove_prefix(1);
      continue;
    }
    // Separators are compared as prefixes because they may be longer than one byte. An empty one
    // must be skipped: it would match everywhere.
    if (!inDecimals && !decimal.empty() && text.substr(0, decimal.size()) == decimal) {
      if (!groupEnds()) return std::nullopt;
      inDecimals = true;
      text.remove_prefix(decimal.size());
      continue;
    }
    if (!inDecimals && !thousands.empty() && text.substr(0, thousands.size()) == thousands) {
      // The first group has one to three digits and later ones exactly three: with a point as
      // thousands separator, "1234.567" and "1.23.456" are both refused.
      if (!groupEnds() || (!grouped && group > 3)) return std::nullopt;
      grouped = true;
      group = 0;
      text.remove_prefix(thousands.size());
      continue;
    }
    return std::nullopt;
  }
  // Refuses a text that stops too early: no digits at all, a decimal separator with nothing after
  // it ("12,"), or a last group that is not full ("1.23" in pt_BR).
  if (inDecimals ? decimals == 0 : !groupEnds()) return std::nullopt;
  // Brings the number to cents: "1,5" holds 15 with one decimal and becomes 150; "7" becomes 700.
  for (; decimals < 2; ++decimals)
    units *= 10;
  // A zero has no sign: "-0,00" is the number 0.
  return negative ? -units : units;
}

// Appends to `out` without clearing it, so callers that reuse a string clear it first. Text that
// is already valid is copied as it is; only invalid text is decoded and encoded again.
void AppendCleanText(std::string& out, std::string_view text) {
  text = TrimView(text);
  if (IsValidUtf8(text)) {
    out.append(text);
    return;
  }
  AppendUtf8(out, DecodeUtf8(text));
}

TSheetRows::TSheetRows(TzkrwReport& report, TSheetSink& sink) : FReport(report), FSink(sink) {}

TSheetRows::~TSheetRows() = default;

// Runs once, from the first line that makes a row or from Finished. It must come before any
// setter, since it creates the batch and the column map they use.
void TSheetRows::Start() {
  FStarted = true;
  const TzkpqPowerParam& params = FReport.GetParams();
  // A missing or unreadable model becomes 0, for which SheetFieldsOf raises before the sink has
  // begun.
  FModel = StrToIntDef(params.GetValues("pModelo"), 0);
  const std::vector<TSheetField>& fields = SheetFieldsOf(FModel);
  // A field keeps -1 unless the model has a column for it. In the synthetic model Value maps to 7,
  // and OpenAmount stays -1, so setting it does nothing.
  FColumnOf.assign(kFieldCount, -1);
  FTypeOf.assign(kFieldCount, TSheetCellType::Text);
  for (size_t f = 0; f < kFieldCount; ++f)
    FTypeOf[f] = SheetColumnOf(static_cast<TSheetField>(f)).Type;
  std::vector<TSheetColumn> columns;
  for (size_t i = 0; i < fields.size(); ++i) {
    FColumnOf[static_cast<size_t>(fields[i])] = static_cast<int>(i);
    columns.push_back(SheetColumnOf(fields[i]));
  }
  FBatch = std::make_unique<TSheetBatch>(fields.size());
  const std::string end = params.GetValues("pDataFinal");
  const std::optional<TDateTime> periodEnd = TryStrToDate(end);
  // Days overdue are counted only when the period has an end (every print run has one).
  FPeriodEnd = periodEnd ? static_cast<int64_t>(std::floor(periodEnd->Value)) : 0;
  const std::string establishments = Trim(params.GetValues("pCodigoEstab"));
  FAllEstablishments = establishments.empty() ? std::string(kAllEstablishments) : establishments;
  FSink.Begin(columns);
}

void TSheetRows::ReadCompanyOfBill() {
  TzkClientDataSet& bills = FReport.MainDataSet();
  // With no row to read, the values of the last bill stay in place, so totals printed after the
  // walk still show their company.
  if (!bills.Active() || bills.IsEmpty()) return;
  // Cleared first because AppendCleanText adds to the string; a field the dataset lacks then
  // leaves its text empty and its cell unset.
  FCompany.clear();
  FEstablishment.clear();
  if (TField* company = bills.FindField("CODIGOEMPRESA"))
    AppendCleanText(FCompany, company->AsString());
  if (TField* estab = bills.FindField("CODIGOESTAB"))
    AppendCleanText(FEstablishment, estab->AsString());
}

void TSheetRows::Progress(int /*done*/, int /*total*/) {
  // The report's progress step comes after a bill is done and before the walk moves on:
  // the totals that follow belong to this bill's company.
  if (FStarted) ReadCompanyOfBill();
}

// Matches item names against the rule once per section and keeps the result, so later prints only
// index a list. The returned list runs parallel to section.Items, and the reference holds until a
// later call grows the table.
const std::vector<TSheetField>& TSheetRows::FieldsOfItems(const TzkPrintedSection& section,
                                                          const TSheetSectionRule& rule) {
  const auto number = static_cast<size_t>(section.Section);
  if (number >= FItemFields.size()) {
    FItemFields.resize(number + 1);
    FItemFieldsKnown.resize(number + 1, false);
  }
  // Taken after the resize above, which may move the inner lists.
  std::vector<TSheetField>& fields = FItemFields[number];
  // The items of a section are those of its definition, the same at every print.
  if (!FItemFieldsKnown[number] || fields.size() != section.Items.size()) {
    fields.clear();
    for (const TzkPrintedItem& item : section.Items) {
      const TzkItemKind kind = item.Def->Kind;
      const bool named = kind == TzkItemKind::Param || kind == TzkItemKind::Field;
      // Items without a field still add an entry, None, to keep the positions aligned with
      // section.Items.
      fields.push_back(named ? FieldOfItem(rule, item.Def->Name) : TSheetField::None);
    }
    FItemFieldsKnown[number] = true;
  }
  return fields;
}

void TSheetRows::SetText(TSheetField field, std::string_view text) {
  const int column = FColumnOf[static_cast<size_t>(field)];
  // An empty text leaves the cell unset, as does a field the model has no column for.
  if (column < 0 || text.empty()) return;
  FBatch->SetText(static_cast<size_t>(column), text);
}

void TSheetRows::SetCode(TSheetField field, std::string_view text) {
  // A whole number as the database keeps it: digits alone, at most 18 of them.
  if (!text.empty() && text.size() <= 18 &&
      text.find_first_not_of("0123456789") == std::string_view::npos) {
    // Eighteen digits fit an int64_t, so the sum cannot overflow. Leading zeros are lost: "007"
    // becomes the number 7.
    int64_t value = 0;
    for (char c : text)
      value = value * 10 + (c - '0');
    SetValue(field, TSheetCellType::Integer, value);
    return;
  }
  SetText(field, text);
}

void TSheetRows::SetValue(TSheetField field, TSheetCellType type, int64_t value) {
  const int column = FColumnOf[static_cast<size_t>(field)];
  if (column < 0) return;
  FBatch->SetValue(static_cast<size_t>(column), type, value);
}

// A blank text means no date and gives nullopt, so the cell stays unset. A text that is there but
// is no date raises, so a wrong locale stops the run instead of leaving gaps in the column.
std::optional<int64_t> TSheetRows::ReadDate(const TzkPrintedSection& section,
                                            const TzkPrintedItem& item) {
  const std::string_view text = TrimView(item.Text);
  if (text.empty()) return std::nullopt;
  const std::optional<TDateTime> date = TryStrToDate(text);
  if (!date) {
    throw Exception("section " + std::to_string(section.Section) + " printed '" +
                    std::string(text) + "' as " + item.Def->Name +
                    ", which is not a date of the locale " + FormatSettings().LocaleName);
  }
  return static_cast<int64_t>(std::floor(date->Value));
}

std::optional<int64_t> TSheetRows::ReadAmount(const TzkPrintedSection& section,
                                              const TzkPrintedItem& item) {
  // Tested here because ReadAmountCents answers nullopt both for a blank and for an unreadable
  // text; only the second is an error.
  if (TrimView(item.Text).empty()) return std::nullopt;
  const std::optional<int64_t> cents = ReadAmountCents(item.Text, FormatSettings());
  if (!cents) {
    throw Exception("section " + std::to_string(section.Section) + " printed '" + item.Text +
                    "' as " + item.Def->Name + ", which is not an amount of the locale " +
                    FormatSettings().LocaleName);
  }
  return cents;
}

// Makes at most one row. The order matters: the final kind must be known before the company is
// read and the row is started, because it decides both, and the setters write into the row
// StartRow opened.
void TSheetRows::SectionPrinted(const TzkrwReport& /*report*/, const TzkPrintedSection& section) {
  const TSheetSectionRule* rule = SheetRuleFor(section.Section);
  if (rule == nullptr) return;
  if (!FStarted) Start();
  const std::vector<TSheetField>& fields = FieldsOfItems(section, *rule);

  // The rule's kind is only the starting point: a line of section 10 whose "R1" shows "Total"
  // becomes a BillTotal, any other stays an Installment.
  TSheetLineKind kind = rule->Kind;
  if (!rule->TotalItem.empty()) {
    for (const TzkPrintedItem& item : section.Items) {
      if (item.Def->Name == rule->TotalItem && TrimView(item.Text) == rule->TotalText) {
        kind = TSheetLineKind::BillTotal;
        break;
      }
    }
  }
  if (LineReadsItsBill(kind)) ReadCompanyOfBill();

  FBatch->StartRow(LineIsTotal(kind) ? TSheetRowStyle::Total : TSheetRowStyle::Detail);
  ++FRows;
  SetText(TSheetField::Kind, LineKindName(kind));
  SetCode(TSheetField::Company, FCompany);
  SetCode(TSheetField::Establishment, LineSpansEstablishments(kind)
                                          ? std::string_view(FAllEstablishments)
                                          : std::string_view(FEstablishment));

  for (size_t i = 0; i < section.Items.size(); ++i) {
    const TSheetField field = fields[i];
    const TzkPrintedItem& item = section.Items[i];
    // Skipped before any reading, so the title that "R1" of section 18 shows is never taken for
    // data.
    if (field == TSheetField::None) continue;
    // A bill total shows its title where installments show their number and due date.
    if (kind == TSheetLineKind::BillTotal &&
        (field == TSheetField::Installment || field == TSheetField::DueDate)) {
      // Without this skip, title text in the due date's item would reach ReadDate and raise.
      continue;
    }
    const TSheetCellType type = FTypeOf[static_cast<size_t>(field)];
    // Handled before the type tests, since this field has no column and its type is only a
    // default. "123  ANA" gives Person 123 and Name "ANA"; without a double blank, or with a code
    // that is not all digits, the whole text goes to Name and Person stays unset.
    if (field == TSheetField::PersonAndName) {
      // "code  name": the code is the digits before the first two blanks.
      FScratch.clear();
      AppendCleanText(FScratch, item.Text);
      const size_t gap = FScratch.find("  ");
      // These views point into FScratch, which must not change until both cells are set.
      const std::string_view all = FScratch;
      const std::string_view code =
          gap == std::string::npos ? std::string_view() : all.substr(0, gap);
      const bool digits =
          !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
      if (digits) SetCode(TSheetField::Person, code);
      SetText(TSheetField::Name, digits ? TrimView(all.substr(gap)) : all);
      continue;
    }
    if (type == TSheetCellType::Amount) {
      if (const std::optional<int64_t> cents = ReadAmount(section, item)) {
        SetValue(field, TSheetCellType::Amount, *cents);
      }
      continue;
    }
    if (type == TSheetCellType::Date) {
      const std::optional<int64_t> date = ReadDate(section, item);
      if (!date) continue;
      SetValue(field, TSheetCellType::Date, *date);
      // Serial dates count days, so a due date 15 days before the period's end gives 15, and a
      // later one gives 0 instead of a negative number.
      if (field == TSheetField::DueDate && kind == TSheetLineKind::Installment && FPeriodEnd != 0) {
        SetValue(TSheetField::DaysOverdue, TSheetCellType::Integer,
                 std::max<int64_t>(0, FPeriodEnd - *date));
      }
      continue;
    }
    FScratch.clear();
    AppendCleanText(FScratch, item.Text);
    if (type == TSheetCellType::Integer) {
      SetCode(field, FScratch);
    } else {
      SetText(field, FScratch);
    }
  }
  if (FBatch->RowCount() >= kRowsPerBatch || FBatch->TextBytes() >= kTextPerBatch) HandOver();
}

// The same batch object is filled again after each hand-over, so it is cleared once the sink has
// been given its rows. An empty batch is not sent.
void TSheetRows::HandOver() {
  if (FBatch->Empty()) return;
  FSink.Rows(*FBatch);
  FBatch->Clear();
}

void TSheetRows::Finished(int /*pageCount*/) {
  if (FFinished) return;
  // Set before the work, so a second call does nothing even when the first one raised, and the
  // sink is not ended twice.
  FFinished = true;
  // A run without data lines still begins the sink here, so the output has its columns, and the
  // batch HandOver reads exists.
  if (!FStarted) Start();
  HandOver();
  FSink.End();
}

}  // namespace zk
