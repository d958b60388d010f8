/*
 * Holds the tables that turn a printed report section into a spreadsheet row: which sections make
 * rows, which item fills which field, and which columns each model shows. SheetRows asks
 * SheetRuleFor first, then uses the line-kind predicates to choose the row's style and where its
 * company and establishment come from. SheetFieldsOf fixes the column order of a model, and
 * SheetColumnOf gives the title and cell type of a field. The data is constant, so the lookups
 * share no changing state and can be called in any order.
 */
#include "app/render/SheetLayout.h"

#include <array>

#include "platform/Exception.h"

namespace zk {

namespace {

using F = TSheetField;
using K = TSheetLineKind;

// The sections of reports/conferencia_duplicatas.json that print data.
const std::array<TSheetSectionRule, 8> kRules = {{
    // Establishment line, and the group line of the synthetic model: the company and
    // establishment come from the bills, as on every row.
    {2, K::Establishment, {}, {}, {}},
    {3, K::Establishment, {}, {}, {}},
    // Analytical: the bill heading, then its installments and its total through one section.
    {8,
     K::BillHeading,
     {{"pDuplicata", F::Bill},
      {"DATALCTOFIS", F::EntryDate},
      {"CODIGOPESSOA", F::Person},
      {"NOMEPESSOA", F::Name},
      {"pNF", F::FiscalDocument}},
     {},
     {}},
    {10,
     K::Installment,
     {{"R1", F::Installment},
      {"R2", F::DueDate},
      {"R3", F::Value},
      {"R4", F::Paid},
      {"R5", F::Discount},
      {"R6", F::RunningBalance},
      {"R7", F::Situation}},
     "R1",
     "Total"},
    {18,
     K::PeriodTotal,
     {{"R1", F::None},
      {"R3", F::Value},
      {"R4", F::Paid},
      {"R5", F::Discount},
      {"R6", F::RunningBalance}},
     {},
     {}},
    // Synthetic: one line per bill; super-synthetic: one line per person; both close a
    // company with the same period total.
    {15,
     K::Bill,
     {{"R1", F::Bill},
      {"R2", F::EntryDate},
      {"R3", F::PersonAndName},
      {"R4", F::Value},
      {"R5", F::Paid},
      {"R6", F::Discount},
      {"R7", F::Balance},
      {"R8", F::FiscalDocument}},
     {},
     {}},
    {21,
     K::Person,
     {{"R3", F::PersonAndName},
      {"R4", F::Value},
      {"R5", F::Paid},
      {"R6", F::Discount},
      {"R7", F::Balance},
      {"R8", F::FiscalDocument}},
     {},
     {}},
    {19,
     K::PeriodTotal,
     {{"R3", F::None}, {"R4", F::Value}, {"R5", F::Paid}, {"R6", F::Discount}, {"R7", F::Balance}},
     {},
     {}},
}};

}  // namespace

// BillHeading and Bill share one text; they come from different sections (8 and 15), so the
// enumerator, not the text, tells them apart.
std::string_view LineKindName(TSheetLineKind kind) {
  switch (kind) {
    case K::Establishment:
      return "Estabelecimento";
    case K::BillHeading:
    case K::Bill:
      return "Duplicata";
    case K::Installment:
      return "Parcela";
    case K::BillTotal:
      return "Total da duplicata";
    case K::Person:
      return "Pessoa";
    case K::PeriodTotal:
      return "Total do período";
  }
  // Reached only for a value outside the enumeration. The empty text makes SetText in SheetRows
  // leave the cell unset.
  return {};
}

// Scans the table by section number, not by position, so the rules may stand in any order. Section
// 15 gives the Bill rule; section 1 has no entry and gives nullptr. The pointer leads into the
// constant table, so callers may keep it but do not own it.
const TSheetSectionRule* SheetRuleFor(int section) {
  for (const TSheetSectionRule& rule : kRules) {
    if (rule.Section == section) return &rule;
  }
  return nullptr;
}

// Installments, bill totals and period totals answer false: SheetRows then keeps the company and
// establishment it read last, because the dataset may already stand on another bill.
bool LineReadsItsBill(TSheetLineKind kind) {
  return kind == K::Establishment || kind == K::BillHeading || kind == K::Bill || kind == K::Person;
}

// Person is in this list and in LineReadsItsBill: its company comes from the current bill, but its
// establishment cell shows the establishments of the run.
bool LineSpansEstablishments(TSheetLineKind kind) {
  return kind == K::Person || kind == K::PeriodTotal;
}

bool LineIsTotal(TSheetLineKind kind) {
  return kind == K::BillTotal || kind == K::PeriodTotal;
}

// The position of a field in the returned list is its column index, so reordering a list moves the
// cells along with the titles. The lists are function statics, so the reference stays valid after
// the call.
const std::vector<TSheetField>& SheetFieldsOf(int model) {
  static const std::vector<TSheetField> analytical = {
      F::Kind, F::Company,        F::Establishment, F::Bill,     F::EntryDate,   F::Person,
      F::Name, F::FiscalDocument, F::Installment,   F::DueDate,  F::DaysOverdue, F::Value,
      F::Paid, F::Discount,       F::OpenAmount,    F::RunningBalance, F::Situation};
  // The PersonAndName item of the sections for models 2 and 3 has no column here; its two halves
  // go to Person and Name.
  static const std::vector<TSheetField> synthetic = {
      F::Kind, F::Company, F::Establishment, F::Bill,     F::EntryDate, F::Person,
      F::Name, F::Value,   F::Paid,          F::Discount, F::Balance,   F::FiscalDocument};
  static const std::vector<TSheetField> superSynthetic = {
      F::Kind,  F::Company, F::Establishment, F::Person,  F::Name,
      F::Value, F::Paid,    F::Discount,      F::Balance, F::FiscalDocument};
  switch (model) {
    case 1:
      return analytical;
    case 2:
      return synthetic;
    case 3:
      return superSynthetic;
    default:
      // Also reached when "pModelo" is not a number, since SheetRows then passes 0.
      throw Exception("no spreadsheet layout for model " + std::to_string(model) +
                      " (expected 1, 2 or 3)");
  }
}

// The type given here also decides how SheetRows reads the printed text: an Amount or Date field
// whose text cannot be read raises there.
TSheetColumn SheetColumnOf(TSheetField field) {
  using T = TSheetCellType;
  switch (field) {
    case F::Kind:
      return {"Linha", T::Text};
    case F::Company:
      return {"Empresa", T::Integer};
    case F::Establishment:
      return {"Estabelecimento", T::Integer};
    case F::Bill:
      return {"Duplicata", T::Text};
    case F::EntryDate:
      return {"Lançamento", T::Date};
    case F::Person:
      return {"Pessoa", T::Integer};
    case F::Name:
      return {"Nome", T::Text};
    case F::FiscalDocument:
      return {"Nota fiscal", T::Text};
    case F::Installment:
      return {"Parcela", T::Text};
    case F::DueDate:
      return {"Vencimento", T::Date};
    case F::DaysOverdue:
      return {"Dias em atraso", T::Integer};
    case F::Value:
      return {"Valor", T::Amount};
    case F::Paid:
      return {"Pago", T::Amount};
    case F::Discount:
      return {"Desconto", T::Amount};
    case F::Balance:
      return {"Saldo", T::Amount};
    case F::OpenAmount:
      return {"Em aberto", T::Amount};
    case F::RunningBalance:
      return {"Saldo acumulado da duplicata", T::Amount};
    case F::Situation:
      return {"Situação", T::Text};
    // These two never appear in a model's list, but TSheetRows::Start asks for every field up to
    // None, so they must return a default column and not raise.
    case F::PersonAndName:
    case F::None:
      break;
  }
  return {};
}

}  // namespace zk
