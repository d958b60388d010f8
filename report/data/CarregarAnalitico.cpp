/*
 * Loads the installment rows of the analytical model into curParcela, in one statement built from
 * shared pieces and the report's parameters. The filter text stands after the joins, whose aliases
 * P and D it uses, and before the grouping. FTipo completes the column names: "Ent" gives
 * CHAVEDUPLICATAEnt.
 */
#include <string>

#include "host/data/zkFilter.h"
#include "report/data/zkConsulta.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

void TzkFisORConferenciaDuplic::CarregarAnalitico() {
  using enum TzkpqTypeInclusionExV;
  const std::string& t = FTipo;

  consulta::TFiltro filtro(*this);
  filtro.Faixa("pCodigoEmpresa", "P.CODIGOEMPRESA", tieNumeric);
  filtro.Faixa("pCodigoEstab", "P.CODIGOESTAB", tieNumeric);
  filtro.Faixa("pChaveDuplicata" + t, "P.CHAVEDUPLICATA" + t, tieText);
  filtro.Faixa("pNumeroDuplicata" + t, "P.NUMERODUPLICATA" + t, tieText);
  filtro.Faixa("pCodigoPessoa", "D.CODIGOPESSOA", tieNumeric);
  filtro.Data("pDataInicial", " D.DATALCTOFIS >= ");
  filtro.Data("pDataFinal", " D.DATALCTOFIS <= ");

  const std::string sql = consulta::Juntar({
      consulta::ColunasParcela(t),
      consulta::JuncaoParcela(t),
      consulta::JuncaoPagamento(t, "P"),
      filtro.Texto(),
      consulta::AgrupamentoParcela(t),
  });

  curParcela = consulta::ExecutarConsulta(sql);
  // Only "Ent" puts the person before the bill key in the row order.
  if (t == "Ent") {
    curParcela->SetIndexFieldNames("CODIGOEMPRESA;CODIGOPESSOA;CHAVEDUPLICATA" + t +
                                   ";NUMERODUPLICATA" + t + ";DATAVENCIMENTO");
  } else {
    curParcela->SetIndexFieldNames("CODIGOEMPRESA;CHAVEDUPLICATA" + t + ";NUMERODUPLICATA" + t +
                                   ";DATAVENCIMENTO");
  }
}

}  // namespace zk
