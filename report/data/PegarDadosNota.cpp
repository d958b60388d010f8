#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/data/ahead/KeyedLookup.h"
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

// A fiscal entry key as the lookup binds it: the integer it is, exact at every 64-bit value (a
// double would make 2^53 + 1 the key 2^53); a text in the locale's decimal form is taken as
// its number, bound as the integer it equals where it equals one.
Variant ChaveNota(const std::string& chaveLcto) {
  if (const std::optional<int64_t> inteiro = TryStrToInt64(chaveLcto)) return Variant(*inteiro);
  const double numero = StrToFloatDef(chaveLcto, 0.0);
  if (std::trunc(numero) == numero && std::fabs(numero) < 9.0e18) {
    return Variant(static_cast<int64_t>(numero));
  }
  return Variant(numero);
}

// The values the lookup binds for a company code and a fiscal entry key, as texts.
Variant ValoresNota(const std::string& empresa, const std::string& chaveLcto) {
  return VarArrayOf({Variant(StrToIntDef(empresa, 0)), ChaveNota(chaveLcto)});
}

}  // namespace

void TzkFisORConferenciaDuplic::PrepararNotas(const std::vector<TField*>& grupo) {
  FNotas.reset();
  TzkClientDataSet& duplicatas = MainDataSet();
  TField* chave = duplicatas.Active() ? CampoChaveLctoFis(duplicatas) : nullptr;
  if (chave == nullptr) return;
  TField& empresa = duplicatas.FieldByName("CODIGOEMPRESA");
  std::string anterior, atual;
  bool primeira = true;
  // The walk looks up the document of each bill with a fiscal entry, or of the first bill of
  // each group.
  FNotas = std::make_unique<TzkKeyedLookup>(kSqlNota, duplicatas, [&]() -> std::optional<Variant> {
    if (!grupo.empty()) {
      atual.clear();
      for (const TField* campo : grupo) {
        atual += campo->AsString();
        atual += '\x1f';
      }
      if (!primeira && atual == anterior) return std::nullopt;
      primeira = false;
      std::swap(anterior, atual);
    }
    const std::string chaveLcto = TextoChaveLctoFis(chave);
    if (chaveLcto.empty()) return std::nullopt;
    return ValoresNota(empresa.AsString(), chaveLcto);
  });
}

std::string TzkFisORConferenciaDuplic::PegarDadosNota(const std::string& _AEmpresa,
                                                      const std::string& _AChaveLcto) {
  const Variant valores = ValoresNota(_AEmpresa, _AChaveLcto);
  // One dataset per run: the first lookup prepares the statement, every later one re-runs it
  // (or the host gives the result it fetched ahead).
  if (!FNotas) FNotas = std::make_unique<TzkKeyedLookup>(kSqlNota);
  FNotas->Execute(valores, curNota);
  return curNota->FieldByName("ESPECIENF").AsString() + " " +
         curNota->FieldByName("NUMERONF").AsString() + " " +
         curNota->FieldByName("SERIENF").AsString();
}

}  // namespace zk
