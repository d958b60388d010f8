#pragma once

// How the printed lines of the check list become the rows of a spreadsheet: the columns of each
// model, and for each section that prints a line of data what kind of line it is and which of
// its items fill which column. Page furniture (the page heading, the report header, column
// headings, rules) and blank breaks carry no data and have no rule: they make no row.
//
// Items are found by the name they show (a report parameter such as "R3", or a field of the
// bills such as "NOMEPESSOA"), so the rules follow the definition's items wherever they sit on
// the line.

#include <string_view>
#include <vector>

#include "app/render/SheetSink.h"

namespace zk {

// What a column holds; each model's sheet has a subset of them, in its own order. Codes the
// database keeps as whole numbers (company, establishment, person) are Integer columns, whose
// cells may also hold a text where a line stands for several ("Todos"); identifiers kept as
// texts (bill, installment and document numbers) are Text columns.
enum class TSheetField : uint8_t {
  Kind,            // the kind of line, in the report's words
  Company,         // company code of the line
  Establishment,   // establishment code, or the establishments a line sums over
  Bill,            // bill number and series
  EntryDate,       // date of the fiscal entry
  Person,          // person code
  Name,            // person name
  FiscalDocument,  // fiscal document (species, number, series)
  Installment,     // installment number
  DueDate,         // installment due date
  DaysOverdue,     // days from the due date to the period's end, 0 when not yet due
  Value,
  Paid,
  Discount,
  Balance,
  OpenAmount,      // analytical: an installment's own open amount (value less paid and
                   // discounted); a total's open amount (its balance)
  RunningBalance,  // analytical: the bill's balance up to and including the line, as printed
  Situation,      // installment situation
  PersonAndName,  // an item showing "code  name": split into Person and Name
  None,           // an item that fills no column
};

enum class TSheetLineKind : uint8_t {
  Establishment,  // "Estabelecimento": a group of one company and establishment opens
  BillHeading,    // "Duplicata": the bill above its installments (analytical)
  Installment,    // "Parcela"
  BillTotal,      // "Total da duplicata"
  Bill,           // "Duplicata": one line per bill (synthetic)
  Person,         // "Pessoa": one line per person (super-synthetic)
  PeriodTotal,    // "Total do período"
};

// The text of the kind column.
std::string_view LineKindName(TSheetLineKind kind);

struct TSheetItemRule {
  std::string_view Item;  // parameter or field name
  TSheetField Field;
};

struct TSheetSectionRule {
  int Section = 0;
  TSheetLineKind Kind = TSheetLineKind::Installment;
  std::vector<TSheetItemRule> Items;
  // A line of this section whose item TotalItem shows exactly TotalText is a bill total
  // (BillTotal) and fills only its amounts; empty when the section prints one kind only.
  std::string_view TotalItem;
  std::string_view TotalText;
};

// The section's rule, or nullptr for a section that makes no row.
const TSheetSectionRule* SheetRuleFor(int section);

// Whether a line of this kind stands on its own bill or person, so that its company and
// establishment are those of the bills dataset's row as it prints; the other kinds belong to
// the last such line (or bill walked).
bool LineReadsItsBill(TSheetLineKind kind);
// Whether a line of this kind sums over the establishments of its company.
bool LineSpansEstablishments(TSheetLineKind kind);
bool LineIsTotal(TSheetLineKind kind);

// The columns of a model's sheet (1 analytical, 2 synthetic, 3 super-synthetic), in order,
// with their titles and cell types. REQUIRES model 1, 2 or 3.
const std::vector<TSheetField>& SheetFieldsOf(int model);
TSheetColumn SheetColumnOf(TSheetField field);

}  // namespace zk
