/*
 * Turns the form's values into the SQL that selects a run's bills, and runs that SQL.
 * BuildBillsQuery gathers one condition for each filled parameter and puts them into the
 * definition's query text; it touches no database. FillBills takes the finished text, so
 * TBillsFill can run the same text on another connection first and come back here when that fails.
 */
#include "app/fill/BillsQuery.h"

#include <chrono>
#include <vector>

#include "host/data/zkFilter.h"
#include "host/data/zkSQL.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"

namespace zk {

namespace {

// Compares character ranges itself, so the locale has no say: accented letters, underscores,
// spaces and an empty text are all refused.
bool IsPlainIdentifier(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string BuildBillsQuery(const TLoadedDefinition& definition, const TzkpqPowerParam& params,
                            const std::string& direction) {
  // Checked before the direction is joined to any parameter or column name below.
  if (!IsPlainIdentifier(direction)) {
    throw Exception("the direction \"" + direction +
                    "\" is not a plain name of letters and digits (expected Ent or Sai)");
  }
  auto query = definition.Definition.Queries.find("bills." + direction);
  if (query == definition.Definition.Queries.end()) {
    throw Exception(definition.Source + ": no bills query \"bills." + direction +
                    "\" for the direction " + direction);
  }
  struct TFilter {
    std::string Param;
    std::string Column;
    TzkpqTypeInclusionExV Kind;
  };
  // With direction Ent the last two rows read pChaveDuplicataEnt and pNumeroDuplicataEnt and
  // filter D.CHAVEDUPLICATAEnt and D.NUMERODUPLICATAEnt.
  const TFilter filters[] = {
      {"pCodigoEmpresa", "D.CODIGOEMPRESA", TzkpqTypeInclusionExV::tieNumeric},
      {"pCodigoEstab", "D.CODIGOESTAB", TzkpqTypeInclusionExV::tieNumeric},
      {"pCodigoPessoa", "D.CODIGOPESSOA", TzkpqTypeInclusionExV::tieNumeric},
      {"pChaveDuplicata" + direction, "D.CHAVEDUPLICATA" + direction,
       TzkpqTypeInclusionExV::tieText},
      {"pNumeroDuplicata" + direction, "D.NUMERODUPLICATA" + direction,
       TzkpqTypeInclusionExV::tieText},
  };
  std::vector<std::string> conditions;
  for (const auto& f : filters) {
    const std::string value = params.GetValues(f.Param);
    if (TrimView(value).empty()) continue;
    conditions.push_back(FilterInterval({f.Column}, value, {f.Kind}, false, 3));
  }
  const std::pair<const char*, const char*> dates[] = {{"pDataInicial", " >= "},
                                                       {"pDataFinal", " <= "}};
  for (const auto& [param, op] : dates) {
    const std::string value = params.GetValues(param);
    if (TrimView(value).empty()) continue;
    conditions.push_back("D.DATALCTOFIS" + std::string(op) +
                         ValorParaSQL(Variant(value), TFieldType::ftDate));
  }
  std::string where;
  for (const auto& c : conditions) {
    if (!where.empty()) where += " and ";
    where += c;
  }
  // The marker stands where a condition is expected, so with no filter a condition that is true
  // for every row fills it.
  if (where.empty()) where = "1=1";
  // A copy, so the loaded definition keeps its marker for another run. The 7 is the length of
  // {where}, and only the first marker is replaced.
  std::string sql = query->second;
  sql.replace(sql.find("{where}"), 7, where);
  return sql;
}

// The time reported covers preparing, executing and loading the rows. An exception from Prepare or
// ExecuteInto leaves before anything is reported. TBillsFill::Complete takes its fill off the
// report before calling this, because MainDataSet is asked for here.
void FillBills(TzkrwReport& report, TzkConnection& connection, const std::string& sql,
               TzkSqlPlace* place) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<TzkStatement> statement = connection.Prepare(sql);
  TzkClientDataSet& bills = report.MainDataSet();
  statement->ExecuteInto({}, bills);
  TzkSqlExecution execution;
  execution.Sql = sql;
  execution.Rows = bills.RecordCount();
  execution.Milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (place != nullptr) {
    place->Report(std::move(execution));
  } else {
    ReportSqlExecution(std::move(execution));
  }
}

}  // namespace zk
