#include <string>

#include "host/data/zkSQL.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {
namespace {

constexpr const char* kSqlNota =
    "select ESPECIENF ,NUMERONF ,SERIENF from LCTOFISSAI "
    "where CODIGOEMPRESA = :pCodigoEmpresa and CHAVELCTOFISSAI = :pChaveLcto ";

}  // namespace

std::string TzkFisORConferenciaDuplic::PegarDadosNota(const std::string& _AEmpresa,
                                                      const std::string& _AChaveLcto) {
  const Variant valores =
      VarArrayOf({Variant(StrToIntDef(_AEmpresa, 0)), Variant(StrToFloatDef(_AChaveLcto, 0.0))});
  // One dataset per run: the first lookup prepares the statement, every later one re-runs it.
  if (!curNota) {
    curNota = CheckedCast<TzkClientDataSet>(
        ExecutarSQL(kSqlNota, valores, true, true, -1, "", nullptr, true));
  } else {
    RefreshSQL(*curNota, valores, true);
  }
  return curNota->FieldByName("ESPECIENF").AsString() + " " +
         curNota->FieldByName("NUMERONF").AsString() + " " +
         curNota->FieldByName("SERIENF").AsString();
}

}  // namespace zk
