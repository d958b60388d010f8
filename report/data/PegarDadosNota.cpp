#include <string>
#include <vector>

#include "host/data/zkLookahead.h"
#include "host/data/zkSQL.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"
#include "report/data/zkLctoFis.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {
namespace {

constexpr const char* kSqlNota =
    "select ESPECIENF ,NUMERONF ,SERIENF from LCTOFISSAI "
    "where CODIGOEMPRESA = :pCodigoEmpresa and CHAVELCTOFISSAI = :pChaveLcto ";

// The values the lookup binds for a company code and a fiscal entry key, as texts.
Variant ValoresNota(const std::string& empresa, const std::string& chaveLcto) {
  return VarArrayOf({Variant(StrToIntDef(empresa, 0)), Variant(StrToFloatDef(chaveLcto, 0.0))});
}

}  // namespace

void TzkFisORConferenciaDuplic::PrepararNotas() {
  FNotas.reset();
  TzkConnection* connection = DefaultConnection();
  TzkClientDataSet& duplicatas = MainDataSet();
  if (connection == nullptr || !duplicatas.Active()) return;
  TField* chave = CampoChaveLctoFis(duplicatas);
  if (chave == nullptr) return;
  TField& empresa = duplicatas.FieldByName("CODIGOEMPRESA");
  TzkPlan plano;
  plano.Reserve(static_cast<size_t>(duplicatas.RecordCount()), 2);
  for (duplicatas.First(); !duplicatas.Eof(); duplicatas.Next()) {
    const std::string chaveLcto = TextoChaveLctoFis(chave);
    if (!chaveLcto.empty()) plano.Add(ValoresNota(empresa.AsString(), chaveLcto));
  }
  duplicatas.First();
  FNotas = std::make_unique<TzkLookahead>(*connection, kSqlNota, std::move(plano));
}

std::string TzkFisORConferenciaDuplic::PegarDadosNota(const std::string& _AEmpresa,
                                                      const std::string& _AChaveLcto) {
  const Variant valores = ValoresNota(_AEmpresa, _AChaveLcto);
  // One dataset per run: the first lookup prepares the statement, every later one re-runs it
  // (or takes the result the lookahead fetched for it).
  if (!curNota) {
    curNota = CheckedCast<TzkClientDataSet>(
        ExecutarSQL(kSqlNota, valores, true, true, -1, "", nullptr, true));
  } else if (!FNotas || !FNotas->Take(valores, *curNota)) {
    RefreshSQL(*curNota, valores, true);
  }
  return curNota->FieldByName("ESPECIENF").AsString() + " " +
         curNota->FieldByName("NUMERONF").AsString() + " " +
         curNota->FieldByName("SERIENF").AsString();
}

}  // namespace zk
