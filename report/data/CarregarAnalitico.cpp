#include <string>

#include "host/data/zkFilter.h"
#include "report/data/zkConsulta.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

using consulta::Faixa;
using consulta::Informado;
using consulta::Juntar;

void TzkFisORConferenciaDuplic::CarregarAnalitico() {
  const std::string& t = FTipo;
  const std::string pessoaParcela = consulta::CondicaoPessoaParcela(t);
  const std::string pessoaPagamento = consulta::CondicaoPessoaPagamento(t);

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
      "and P.CODIGOESTAB = G.CODIGOESTAB ",
      pessoaPagamento,
      " and P.CHAVEDUPLICATA",
      t,
      " = G.CHAVEDUPLICATA",
      t,
      " ",
      "and P.NUMEROPARCELA = G.NUMEROPARCELA ",
  });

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
  faixa("pChaveDuplicata" + t, "P.CHAVEDUPLICATA" + t, TzkpqTypeInclusionExV::tieText);
  faixa("pNumeroDuplicata" + t, "P.NUMERODUPLICATA" + t, TzkpqTypeInclusionExV::tieText);
  faixa("pCodigoPessoa", "D.CODIGOPESSOA", TzkpqTypeInclusionExV::tieNumeric);
  data("pDataInicial", " D.DATALCTOFIS >= ");
  data("pDataFinal", " D.DATALCTOFIS <= ");

  const std::string sql = Juntar({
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

  curParcela = consulta::ExecutarConsulta(sql);
  if (t == "Ent") {
    curParcela->SetIndexFieldNames("CODIGOEMPRESA;CODIGOPESSOA;CHAVEDUPLICATA" + t +
                                   ";NUMERODUPLICATA" + t + ";DATAVENCIMENTO");
  } else {
    curParcela->SetIndexFieldNames("CODIGOEMPRESA;CHAVEDUPLICATA" + t + ";NUMERODUPLICATA" + t +
                                   ";DATAVENCIMENTO");
  }
}

}  // namespace zk
