/*
 * Prepares and prints the heading block of a report: company, establishments, period and subtitle.
 * Executar chooses the company and looks up its texts once, keeping them in FCompanies;
 * ImpressaoCabecalho puts the texts of the chosen company into the report's parameters and then
 * prints the sections. Executar should therefore run before the heading of each new company is
 * printed.
 */
#include "host/report/zkCabecalhoRelatorio.h"

#include <algorithm>

#include "host/data/zkFilter.h"
#include "host/data/zkSQL.h"
#include "platform/SysUtils.h"

namespace zk {
namespace {

const char* const kEmpresaSql = "select NOMEEMPRESA from EMPRESA where CODIGOEMPRESA = :pEmpresa";
const char* const kAllEstablishments = "Todos";

// `company` is the only value bound, so `sql` must have exactly one placeholder.
std::unique_ptr<TClientDataSet> Query(const std::string& sql, int company) {
  return ExecutarSQL(sql, VarArrayOf({Variant(company)}), true, true, -1, std::string(), nullptr,
                     true);
}

}  // namespace

TzkCabecalhoRelatorio::TzkCabecalhoRelatorio(TzkrwReport& report, bool /*showAddress*/,
                                             bool /*showDocument*/, bool /*showPhone*/,
                                             bool /*showLogo*/, bool /*landscape*/,
                                             const Variant& companySections, int periodSection,
                                             int /*firstPage*/, int /*copies*/,
                                             std::string establishments, std::string subtitle,
                                             bool /*everyPage*/)
    : FReport(&report),
      FPeriodSection(periodSection),
      FEstablishments(Trim(establishments)),
      FSubtitle(std::move(subtitle)) {
  // Accepts an array, a single number or nothing; with nothing, only the period section prints.
  std::vector<int> numbers;
  if (companySections.IsArray()) {
    for (const Variant& number : companySections.Elements())
      numbers.push_back(number.AsInteger());
  } else if (!companySections.IsClear()) {
    numbers.push_back(companySections.AsInteger());
  }
  // Each section of the company block prints once, in the order first given.
  for (int number : numbers) {
    // Sections 3, 1, 3 become 3, 1.
    if (std::find(FCompanySections.begin(), FCompanySections.end(), number) ==
        FCompanySections.end()) {
      FCompanySections.push_back(number);
    }
  }
}

TzkCabecalhoRelatorio::~TzkCabecalhoRelatorio() = default;

void TzkCabecalhoRelatorio::Executar(int company) {
  // Set before the test below, so that returning to a company already looked up also changes the
  // heading.
  FCompany = company;
  if (FCompanies.count(company) != 0) return;

  Company found;
  std::unique_ptr<TClientDataSet> empresa = Query(kEmpresaSql, company);
  // An unknown company keeps an empty name, and company 7 then prints as "7 - ".
  if (!empresa->IsEmpty()) found.Name = empresa->FieldByName("NOMEEMPRESA").AsString();

  // The constructor trimmed the text, so blanks alone count as no choice. A lone ";" is a choice
  // without items: its condition is (1=1), which lists all the company's establishments.
  if (FEstablishments.empty()) {
    found.Establishments = kAllEstablishments;
  } else {
    // The codes reach the statement only as literals that FilterInterval re-prints from their
    // parsed values; the company is a bound value.
    const std::string sql =
        "select CODIGOESTAB, NOMEESTAB from ESTAB where CODIGOEMPRESA = :pEmpresa and " +
        FilterInterval({"CODIGOESTAB"}, FEstablishments, {TzkpqTypeInclusionExV::tieNumeric}, false,
                       3) +
        " order by CODIGOESTAB";
    std::unique_ptr<TClientDataSet> estab = Query(sql, company);
    std::string names;
    for (estab->First(); !estab->Eof(); estab->Next()) {
      if (!names.empty()) names += ", ";
      names += estab->FieldByName("CODIGOESTAB").AsString() + " - " +
               estab->FieldByName("NOMEESTAB").AsString();
    }
    // Codes the company does not have still show as the user chose them.
    found.Establishments = names.empty() ? FEstablishments : names;
  }
  // Stored last: if a query or FilterInterval raises, nothing is kept and the next Executar tries
  // again.
  FCompanies.emplace(company, std::move(found));
}

void TzkCabecalhoRelatorio::ImpressaoCabecalho() {
  TzkpqPowerParam& params = FReport->GetParams();
  // find adds no entry for a missing company; an empty one would make Executar skip its lookup.
  auto it = FCompanies.find(FCompany);
  if (it != FCompanies.end()) {
    params.SetValues("hEmpresa", IntToStr(FCompany) + " - " + it->second.Name);
    params.SetValues("hEstab", it->second.Establishments);
  } else {
    // No company prepared yet: the block shows the choice without a lookup.
    params.SetValues("hEmpresa", std::string());
    params.SetValues("hEstab", FEstablishments.empty() ? kAllEstablishments : FEstablishments);
  }
  // The period is read from the parameters at each printing, so later changes to the dates show.
  params.SetValues("hPeriodo",
                   params.GetValues("pDataInicial") + " a " + params.GetValues("pDataFinal"));
  params.SetValues("hSubtitulo", FSubtitle);
  for (int number : FCompanySections)
    FReport->RepPrintSection(number);
  FReport->RepPrintSection(FPeriodSection);
}

}  // namespace zk
