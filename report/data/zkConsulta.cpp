#include "report/data/zkConsulta.h"

#include <vector>

#include "host/data/zkSQL.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"

namespace zk::consulta {

std::string Juntar(std::initializer_list<std::string_view> pecas) {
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

std::string DataOuZero(const std::string& valor) {
  const TDateTime data = TryStrToDate(valor).value_or(TDateTime{0.0});
  return ValorParaSQL(Variant(data));
}

std::string CondicaoPessoaParcela(const std::string& tipo) {
  return tipo == "Ent" ? " and D.CODIGOPESSOA = P.CODIGOPESSOA " : "";
}

std::string CondicaoPessoaPagamento(const std::string& tipo) {
  return tipo == "Ent" ? " and P.CODIGOPESSOA = G.CODIGOPESSOA " : "";
}

std::unique_ptr<TzkClientDataSet> ExecutarConsulta(const std::string& sql) {
  return CheckedCast<TzkClientDataSet>(ExecutarSQL(sql, true, false, -1, "", nullptr, true));
}

}  // namespace zk::consulta
