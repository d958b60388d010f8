#pragma once

#include <string>

#include "app/form/DefinitionLoader.h"
#include "host/data/Connection.h"
#include "host/report/zkpqPowerParam.h"
#include "host/report/zkrwReport.h"

namespace zk {

class TzkSqlPlace;

// The bills query of a run: the definition's query "bills.<direction>" with its {where}
// marker replaced by the filters of the form's final values, each only when its parameter is
// not blank, joined with "and" ("1=1" when there is none):
//   pCodigoEmpresa, pCodigoEstab, pCodigoPessoa    on D.CODIGOEMPRESA, D.CODIGOESTAB,
//                                                  D.CODIGOPESSOA (numeric codes);
//   pChaveDuplicata<t>, pNumeroDuplicata<t>        on D.CHAVEDUPLICATA<t>,
//                                                  D.NUMERODUPLICATA<t> (texts);
//   pDataInicial, pDataFinal                       D.DATALCTOFIS >= and <= the date.
// Every value reaches the SQL as a literal made by FilterInterval or ValorParaSQL. The
// direction must be a plain identifier (letters and digits), since it enters column names.
// Raises Exception for a direction that is not one or a definition without the query, and
// what FilterInterval and ValorParaSQL raise for a value they cannot read.
std::string BuildBillsQuery(const TLoadedDefinition& definition, const TzkpqPowerParam& params,
                            const std::string& direction);

// Runs the bills query on `connection` into the report's main dataset (one row per bill) and
// reports the execution to the SQL observer, into `place` when one is given.
void FillBills(TzkrwReport& report, TzkConnection& connection, const std::string& sql,
               TzkSqlPlace* place = nullptr);

}  // namespace zk
