#include <string>

#include "host/data/zkFilter.h"
#include "platform/dataset/Field.h"
#include "platform/Variant.h"
#include "report/data/zkConsulta.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

using consulta::Faixa;
using consulta::Informado;
using consulta::Juntar;

void TzkFisORConferenciaDuplic::CarregarSuperSintetico() {
  using enum TzkpqTypeInclusionExV;
  // The bill numbers come from the form's editor, as the normalised list.
  const std::string numeros = CarregarFiltroDuplicata();

  const std::string& t = FTipo;

  // The period condition is always present, on the bill's fiscal entry date. The date texts
  // are not validated here: ValorParaSQL reads them as dates and raises for one that is not.
  const TzkpqPowerParam& params = Report().GetParams();
  auto periodo = [&] {
    const std::string inicio =
        ValorParaSQL(Variant(params.GetValues("pDataInicial")), TFieldType::ftDate);
    const std::string fim =
        ValorParaSQL(Variant(params.GetValues("pDataFinal")), TFieldType::ftDate);
    return Juntar({inicio, " and ", fim});
  };
  consulta::TFiltro filtro(*this);
  if (Informado(params, "pCodigoEmpresa")) {
    filtro.Condicao(Faixa("P.CODIGOEMPRESA", params.GetValues("pCodigoEmpresa"), tieNumeric));
    filtro.Acrescentar(" and D.DATALCTOFIS between " + periodo());
  } else {
    filtro.Acrescentar(" Where D.DATALCTOFIS between " + periodo());
  }
  // The establishment is the bill's; the filter text is never empty here.
  if (Informado(params, "pCodigoEstab")) {
    filtro.Acrescentar(" and " +
                       Faixa("D.CODIGOESTAB", params.GetValues("pCodigoEstab"), tieNumeric));
  }
  filtro.Faixa("pCodigoPessoa", "D.CODIGOPESSOA", tieNumeric);
  if (!numeros.empty()) filtro.Condicao(Faixa("P.NUMERODUPLICATA" + t, numeros, tieText));
  filtro.Faixa("pChaveDuplicata" + t, "P.CHAVEDUPLICATA" + t, tieText);

  // Each row carries the name of the bill's person; the inner join drops a bill whose person
  // is missing.
  const std::string sql = Juntar({
      consulta::ColunasParcela(t),
      ",PE.NOMEPESSOA ",
      consulta::JuncaoParcela(t),
      consulta::JuncaoPagamento(t, "P", " "),
      "join PESSOA PE on D.CODIGOPESSOA = PE.CODIGOPESSOA ",
      filtro.Texto(),
      consulta::AgrupamentoParcela(t),
      ",PE.NOMEPESSOA ",
  });

  curParcela = consulta::ExecutarConsulta(sql);
  curParcela->SetIndexFieldNames("CODIGOEMPRESA;CODIGOPESSOA;CHAVEDUPLICATA" + t);
}

}  // namespace zk
