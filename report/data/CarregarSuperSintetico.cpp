#include <string>

#include "host/data/zkFilter.h"
#include "platform/Field.h"
#include "platform/Variant.h"
#include "report/data/zkConsulta.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

using consulta::Faixa;
using consulta::Informado;
using consulta::Juntar;

void TzkFisORConferenciaDuplic::CarregarSuperSintetico() {
  // The bill numbers come from the form's editor, as the normalised list.
  const std::string numeros = CarregarFiltroDuplicata();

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
      ",PE.NOMEPESSOA ",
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
      " and P.NUMEROPARCELA = G.NUMEROPARCELA ",
      "join PESSOA PE ",
      "on D.CODIGOPESSOA = PE.CODIGOPESSOA ",
  });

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
  std::string filtro;
  if (Informado(params, "pCodigoEmpresa")) {
    filtro = " where " + Faixa("P.CODIGOEMPRESA", params.GetValues("pCodigoEmpresa"),
                               TzkpqTypeInclusionExV::tieNumeric);
    filtro += " and D.DATALCTOFIS between " + periodo();
  } else {
    filtro = " Where D.DATALCTOFIS between " + periodo();
  }
  if (Informado(params, "pCodigoEstab")) {
    filtro += " and " + Faixa("D.CODIGOESTAB", params.GetValues("pCodigoEstab"),
                              TzkpqTypeInclusionExV::tieNumeric);
  }
  if (Informado(params, "pCodigoPessoa")) {
    MontarFiltro(filtro);
    filtro += Faixa("D.CODIGOPESSOA", params.GetValues("pCodigoPessoa"),
                    TzkpqTypeInclusionExV::tieNumeric);
  }
  if (!numeros.empty()) {
    MontarFiltro(filtro);
    filtro += Faixa("P.NUMERODUPLICATA" + t, numeros, TzkpqTypeInclusionExV::tieText);
  }
  if (Informado(params, "pChaveDuplicata" + t)) {
    MontarFiltro(filtro);
    filtro += Faixa("P.CHAVEDUPLICATA" + t, params.GetValues("pChaveDuplicata" + t),
                    TzkpqTypeInclusionExV::tieText);
  }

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
      ",PE.NOMEPESSOA ",
  });

  curParcela = consulta::ExecutarConsulta(sql);
  curParcela->SetIndexFieldNames("CODIGOEMPRESA;CODIGOPESSOA;CHAVEDUPLICATA" + t);
}

}  // namespace zk
