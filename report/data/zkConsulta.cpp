/*
 * Assembles the SQL text of the installment queries and runs it. The select, join and group-by
 * pieces share the aliases D, P and G, so the payment join has to come after the installment join
 * that introduces D and P, and one statement needs the same `tipo` in every piece. TFiltro builds
 * the filter text on its own, step by step, from the report's parameters.
 */
#include "report/data/zkConsulta.h"

#include "host/data/zkSQL.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk::consulta {

namespace {

std::string CondicaoPessoaParcela(const std::string& tipo) {
  return tipo == "Ent" ? " and D.CODIGOPESSOA = P.CODIGOPESSOA " : "";
}

std::string CondicaoPessoaPagamento(const std::string& tipo) {
  return tipo == "Ent" ? " and P.CODIGOPESSOA = G.CODIGOPESSOA " : "";
}

std::string DataOuZero(const std::string& valor) {
  const TDateTime data = TryStrToDate(valor).value_or(TDateTime{0.0});
  return ValorParaSQL(Variant(data));
}

// The selected columns that are not sums, as both the select list and the group-by list name
// them; one text for both, so a column cannot be selected without being grouped.
std::string ColunasAgrupadas(const std::string& tipo) {
  // DATAPGTO is part of the grouping, so an installment of 100 paid as 40 and 60 on two dates
  // gives two rows, each with VALORPARCELA 100; adding that column over the rows would count it
  // twice.
  return Juntar({
      "P.CODIGOEMPRESA ",
      ",P.CODIGOESTAB ",
      ",P.NUMERODUPLICATA",
      tipo,
      " ",
      ",P.NUMEROPARCELA ",
      ",P.DATAVENCIMENTO ",
      ",P.VALORPARCELA ",
      ",P.SITUACAO ",
      ",P.CHAVEDUPLICATA",
      tipo,
      " ",
      ",D.CODIGOPESSOA ",
      ",G.DATAPGTO ",
  });
}

}  // namespace

std::string Juntar(std::initializer_list<std::string_view> pecas) {
  // The lengths are summed first so that the appends below fit the reserved storage.
  size_t tamanho = 0;
  for (std::string_view peca : pecas)
    tamanho += peca.size();
  std::string texto;
  texto.reserve(tamanho);
  for (std::string_view peca : pecas)
    texto += peca;
  return texto;
}

bool Informado(const TzkpqPowerParam& params, std::string_view nome) {
  return !TrimView(params.GetValues(nome)).empty();
}

std::string Faixa(const std::string& coluna, const std::string& valor, TzkpqTypeInclusionExV tipo) {
  return FilterInterval({coluna}, valor, {tipo}, false, 3);
}

std::string ColunasParcela(const std::string& tipo) {
  return Juntar({
      "select ",
      ColunasAgrupadas(tipo),
      ",cast(sum(G.VALORDESCONTO) as numeric(14,2)) VALORDESCONTO ",
      ",cast(sum(G.VALORPAGO) as numeric(14,2)) VALORPAGO ",
  });
}

std::string JuncaoParcela(const std::string& tipo) {
  // The suffix falls inside the installment table's name: "Ent" gives DUPLICATAEnt D and
  // DUPLICATAEntPARCELA P.
  return Juntar({
      "from DUPLICATA",
      tipo,
      " D ",
      "join DUPLICATA",
      tipo,
      "PARCELA P ",
      "on D.CODIGOEMPRESA = P.CODIGOEMPRESA ",
      "and D.CODIGOESTAB = P.CODIGOESTAB ",
      CondicaoPessoaParcela(tipo),
      " and D.CHAVEDUPLICATA",
      tipo,
      " = P.CHAVEDUPLICATA",
      tipo,
      " ",
  });
}

std::string JuncaoPagamento(const std::string& tipo, std::string_view estab,
                            std::string_view antesParcela) {
  return Juntar({
      "left join DUPLICATA",
      tipo,
      "PGTO G ",
      "on P.CODIGOEMPRESA = G.CODIGOEMPRESA ",
      "and ",
      estab,
      ".CODIGOESTAB = G.CODIGOESTAB ",
      CondicaoPessoaPagamento(tipo),
      " and P.CHAVEDUPLICATA",
      tipo,
      " = G.CHAVEDUPLICATA",
      tipo,
      " ",
      antesParcela,
      "and P.NUMEROPARCELA = G.NUMEROPARCELA ",
  });
}

std::string AgrupamentoParcela(const std::string& tipo) {
  // The leading blank keeps the words apart when the preceding filter text does not end in one.
  return Juntar({" group by ", ColunasAgrupadas(tipo)});
}

TFiltro::TFiltro(TzkFisORConferenciaDuplic& relatorio)
    : FRelatorio(relatorio), FParams(relatorio.Report().GetParams()) {}

void TFiltro::Condicao(std::string_view condicao) {
  // Must run before the append, since the joining word belongs between the existing text and the
  // new condition.
  FRelatorio.MontarFiltro(FTexto);
  FTexto += condicao;
}

void TFiltro::Faixa(const std::string& parametro, const std::string& coluna,
                    TzkpqTypeInclusionExV tipo) {
  // Leaving before Condicao keeps a blank parameter from adding a joining word with nothing after
  // it.
  if (!Informado(FParams, parametro)) return;
  // The qualifier is needed because the member Faixa hides the free function of that name.
  Condicao(consulta::Faixa(coluna, FParams.GetValues(parametro), tipo));
}

void TFiltro::Data(const std::string& parametro, std::string_view limite) {
  if (!Informado(FParams, parametro)) return;
  // `limite` has to bring the column and the operator, as only the date literal is added after it.
  Condicao(Juntar({limite, DataOuZero(FParams.GetValues(parametro))}));
}

void TFiltro::Acrescentar(std::string_view texto) {
  FTexto += texto;
}

std::unique_ptr<TzkClientDataSet> ExecutarConsulta(const std::string& sql) {
  return CheckedCast<TzkClientDataSet>(ExecutarSQL(sql, true, false, -1, "", nullptr, true));
}

}  // namespace zk::consulta
