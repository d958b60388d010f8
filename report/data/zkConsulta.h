#pragma once

// The skeleton shared by the model queries of the report class: the select and join texts of
// the installment statements, their group-by text, a filter builder, and the run. Internal to
// report/: nothing outside it includes this header.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "host/data/zkClientDataSet.h"
#include "host/data/zkFilter.h"
#include "host/report/zkpqPowerParam.h"

namespace zk {
class TzkFisORConferenciaDuplic;
}

namespace zk::consulta {

// The pieces joined in order with nothing between them.
std::string Juntar(std::initializer_list<std::string_view> pecas);

// True when the parameter's value text, trimmed of blanks and control characters, is not
// empty. The caller then reads the value again and uses it untrimmed.
bool Informado(const TzkpqPowerParam& params, std::string_view nome);

// The condition FilterInterval makes for one column, the untrimmed value text and one
// inclusion kind (values selected, not negated).
std::string Faixa(const std::string& coluna, const std::string& valor, TzkpqTypeInclusionExV tipo);

// The texts below are those of direction `tipo` ("Ent" or "Sai", appended to table and column
// names). Each ends in a blank, so the next piece follows it directly. Only incoming bills
// ("Ent") carry the person in the keys of their installments and payments, so only their
// joins also match on the person.

// "select" and the columns of an installment row: the installment's company, establishment,
// bill number, installment number, due date, value, situation and bill key, the bill's person,
// the payment date, and the sums of discount and payment as numeric(14,2) (VALORDESCONTO,
// VALORPAGO). A further column may follow before JuncaoParcela.
std::string ColunasParcela(const std::string& tipo);

// "from" the bills D joined to their installments P on company, establishment, person and
// bill key.
std::string JuncaoParcela(const std::string& tipo);

// The left join of the payments G to the installments on company, establishment, person, bill
// key and installment number, so an installment without payments still gives a row, with null
// payment date and sums. `estab` is the alias whose establishment the payment must share: "P"
// the installment's, "D" the bill's. `antesParcela` stands before the installment-number
// condition (a statement may carry a blank more there; the result is the same).
std::string JuncaoPagamento(const std::string& tipo, std::string_view estab,
                            std::string_view antesParcela = "");

// " group by" the columns of ColunasParcela but the two sums, so one row results per
// installment and payment date. A further grouped column may follow.
std::string AgrupamentoParcela(const std::string& tipo);

// The filter text of a model statement, built one step at a time in the order of the calls,
// from the parameters of the report's own report object. It starts empty; each condition is
// joined with the report class's MontarFiltro, so the first one opens the where clause. The
// builder borrows the report instance and must not outlive it.
class TFiltro {
 public:
  explicit TFiltro(TzkFisORConferenciaDuplic& relatorio);

  // MontarFiltro, then `condicao`.
  void Condicao(std::string_view condicao);
  // When `parametro` is informed: the range condition on `coluna` over its untrimmed value
  // text, as a Condicao.
  void Faixa(const std::string& parametro, const std::string& coluna, TzkpqTypeInclusionExV tipo);
  // When `parametro` is informed: `limite` followed by the SQL literal of its value read as a
  // date in the user's locale format, as a Condicao. A text that is no date counts as the
  // date-time value 0, so the bound never fails.
  void Data(const std::string& parametro, std::string_view limite);
  // Appends `texto` as it stands, with no joining word.
  void Acrescentar(std::string_view texto);

  // Valid while the builder lives; changed by the calls above.
  const std::string& Texto() const { return FTexto; }

 private:
  TzkFisORConferenciaDuplic& FRelatorio;
  const TzkpqPowerParam& FParams;
  std::string FTexto;
};

// Runs a model statement on the default connection and converts the result, with a class
// check (EInvalidCast), to the host's client dataset. Database errors pass on unchanged.
std::unique_ptr<TzkClientDataSet> ExecutarConsulta(const std::string& sql);

}  // namespace zk::consulta
