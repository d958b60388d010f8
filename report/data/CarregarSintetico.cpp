#include <string>

#include "host/data/zkFilter.h"
#include "host/data/ahead/QueryAhead.h"
#include "report/data/zkConsulta.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

void TzkFisORConferenciaDuplic::CarregarSintetico() {
  using enum TzkpqTypeInclusionExV;
  const std::string& t = FTipo;

  // One filter text serves both statements. The bill number comes before the bill key.
  consulta::TFiltro filtro(*this);
  filtro.Faixa("pCodigoEmpresa", "P.CODIGOEMPRESA", tieNumeric);
  filtro.Faixa("pCodigoEstab", "P.CODIGOESTAB", tieNumeric);
  filtro.Faixa("pNumeroDuplicata" + t, "P.NUMERODUPLICATA" + t, tieText);
  filtro.Faixa("pChaveDuplicata" + t, "P.CHAVEDUPLICATA" + t, tieText);
  filtro.Faixa("pCodigoPessoa", "D.CODIGOPESSOA", tieNumeric);
  filtro.Data("pDataInicial", " D.DATALCTOFIS >= ");
  filtro.Data("pDataFinal", " D.DATALCTOFIS <= ");

  // The payment's establishment is tied to the bill's (D), not to the installment's.
  const std::string parcelas = consulta::Juntar({
      consulta::ColunasParcela(t),
      consulta::JuncaoParcela(t),
      consulta::JuncaoPagamento(t, "D"),
      filtro.Texto(),
      consulta::AgrupamentoParcela(t),
  });

  // The value of each bill: every installment that passes the filter, whatever was paid. The
  // filter's installment columns (P.) come from the installment join.
  const std::string valores = consulta::Juntar({
      "select D.CODIGOEMPRESA  , D.CODIGOESTAB  , D.CODIGOPESSOA  , D.CHAVEDUPLICATA",
      t,
      " , D.NUMERODUPLICATA",
      t,
      " ",
      ",cast(sum(P.VALORPARCELA) as numeric(14,2)) VALORDUPLICATA ",
      consulta::JuncaoParcela(t),
      filtro.Texto(),
      " group by D.CODIGOEMPRESA ",
      " , D.CODIGOESTAB ",
      " , D.CODIGOPESSOA ",
      " , D.CHAVEDUPLICATA",
      t,
      " , D.NUMERODUPLICATA",
      t,
  });
  // The values do not depend on the installments: they are read meanwhile, where a second
  // connection can read the same snapshot.
  TzkQueryAhead valoresAdiante(nullptr, valores);

  curParcela = consulta::ExecutarConsulta(parcelas);
  if (t == "Ent") {
    curParcela->SetIndexFieldNames("CODIGOEMPRESA;CODIGOESTAB;CODIGOPESSOA;CHAVEDUPLICATA" + t +
                                   ";NUMERODUPLICATA" + t);
  } else {
    curParcela->SetIndexFieldNames("CODIGOEMPRESA;CODIGOESTAB;CHAVEDUPLICATA" + t +
                                   ";NUMERODUPLICATA" + t);
  }

  curValorDup = CheckedCast<TzkClientDataSet>(valoresAdiante.Take());
  curValorDup->SetIndexFieldNames(curParcela->IndexFieldNames());
}

}  // namespace zk
