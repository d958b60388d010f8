#include <string>

#include "host/data/zkFilter.h"
#include "report/data/zkConsulta.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

using consulta::Faixa;
using consulta::Informado;
using consulta::Juntar;

void TzkFisORConferenciaDuplic::CarregarSintetico() {
  const std::string& t = FTipo;
  const std::string pessoaParcela = consulta::CondicaoPessoaParcela(t);
  const std::string pessoaPagamento = consulta::CondicaoPessoaPagamento(t);

  // The payment's establishment is tied to the bill's (D), not to the installment's.
  const std::string select = Juntar({
      "select P.CODIGOEMPRESA ,P.CODIGOESTAB ,P.NUMERODUPLICATA",
      t,
      " ",
      ",P.NUMEROPARCELA ",
      ",P.DATAVENCIMENTO ",
      ",P.VALORPARCELA ",
      ",P.SITUACAO ",
      ",P.CHAVEDUPLICATA",
      t,
      " ",
      ",D.CODIGOPESSOA ",
      ",G.DATAPGTO ",
      ",cast(sum(G.VALORDESCONTO) as numeric(14,2)) VALORDESCONTO ",
      ",cast(sum(G.VALORPAGO) as numeric(14,2)) VALORPAGO ",
      "from DUPLICATA",
      t,
      " D ",
      "join DUPLICATA",
      t,
      "PARCELA P ",
      "on D.CODIGOEMPRESA = P.CODIGOEMPRESA ",
      "and D.CODIGOESTAB = P.CODIGOESTAB ",
      pessoaParcela,
      " and D.CHAVEDUPLICATA",
      t,
      " = P.CHAVEDUPLICATA",
      t,
      " ",
      "left join DUPLICATA",
      t,
      "PGTO G ",
      "on P.CODIGOEMPRESA = G.CODIGOEMPRESA ",
      "and D.CODIGOESTAB = G.CODIGOESTAB ",
      pessoaPagamento,
      " and P.CHAVEDUPLICATA",
      t,
      " = G.CHAVEDUPLICATA",
      t,
      " ",
      "and P.NUMEROPARCELA = G.NUMEROPARCELA ",
  });

  // One filter text serves both statements. The bill number comes before the bill key.
  const TzkpqPowerParam& params = Report().GetParams();
  std::string filtro;
  auto faixa = [&](const std::string& parametro, const std::string& coluna,
                   TzkpqTypeInclusionExV tipo) {
    if (!Informado(params, parametro)) return;
    MontarFiltro(filtro);
    filtro += Faixa(coluna, params.GetValues(parametro), tipo);
  };
  auto data = [&](const std::string& parametro, const char* limite) {
    if (!Informado(params, parametro)) return;
    MontarFiltro(filtro);
    filtro += limite;
    filtro += consulta::DataOuZero(params.GetValues(parametro));
  };
  if (Informado(params, "pCodigoEmpresa")) {
    filtro = " where " + Faixa("P.CODIGOEMPRESA", params.GetValues("pCodigoEmpresa"),
                               TzkpqTypeInclusionExV::tieNumeric);
  }
  faixa("pCodigoEstab", "P.CODIGOESTAB", TzkpqTypeInclusionExV::tieNumeric);
  faixa("pNumeroDuplicata" + t, "P.NUMERODUPLICATA" + t, TzkpqTypeInclusionExV::tieText);
  faixa("pChaveDuplicata" + t, "P.CHAVEDUPLICATA" + t, TzkpqTypeInclusionExV::tieText);
  faixa("pCodigoPessoa", "D.CODIGOPESSOA", TzkpqTypeInclusionExV::tieNumeric);
  data("pDataInicial", " D.DATALCTOFIS >= ");
  data("pDataFinal", " D.DATALCTOFIS <= ");

  const std::string parcelas = Juntar({
      select,
      filtro,
      " group by P.CODIGOEMPRESA ",
      ",P.CODIGOESTAB ",
      ",P.NUMERODUPLICATA",
      t,
      " ",
      ",P.NUMEROPARCELA ",
      ",P.DATAVENCIMENTO ",
      ",P.VALORPARCELA ",
      ",P.SITUACAO ",
      ",P.CHAVEDUPLICATA",
      t,
      " ",
      ",D.CODIGOPESSOA ",
      ",G.DATAPGTO ",
  });
  curParcela = consulta::ExecutarConsulta(parcelas);
  if (t == "Ent") {
    curParcela->SetIndexFieldNames("CODIGOEMPRESA;CODIGOESTAB;CODIGOPESSOA;CHAVEDUPLICATA" + t +
                                   ";NUMERODUPLICATA" + t);
  } else {
    curParcela->SetIndexFieldNames("CODIGOEMPRESA;CODIGOESTAB;CHAVEDUPLICATA" + t +
                                   ";NUMERODUPLICATA" + t);
  }

  // The value of each bill: every installment that passes the filter, whatever was paid.
  const std::string valores = Juntar({
      "select D.CODIGOEMPRESA  , D.CODIGOESTAB  , D.CODIGOPESSOA  , D.CHAVEDUPLICATA",
      t,
      " , D.NUMERODUPLICATA",
      t,
      " ",
      ",cast(sum(P.VALORPARCELA) as numeric(14,2)) VALORDUPLICATA ",
      "from DUPLICATA",
      t,
      " D ",
      "join DUPLICATA",
      t,
      "PARCELA P ",
      "on D.CODIGOEMPRESA = P.CODIGOEMPRESA ",
      "and D.CODIGOESTAB = P.CODIGOESTAB ",
      consulta::CondicaoPessoaParcela(t),
      " and D.CHAVEDUPLICATA",
      t,
      " = P.CHAVEDUPLICATA",
      t,
      " ",
      filtro,
      " group by D.CODIGOEMPRESA ",
      " , D.CODIGOESTAB ",
      " , D.CODIGOPESSOA ",
      " , D.CHAVEDUPLICATA",
      t,
      " , D.NUMERODUPLICATA",
      t,
  });
  curValorDup = consulta::ExecutarConsulta(valores);
  curValorDup->SetIndexFieldNames(curParcela->IndexFieldNames());
}

}  // namespace zk
