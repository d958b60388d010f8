#pragma once

// Pieces shared by the model queries of the report class. Internal to report/: nothing
// outside it includes this header.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "host/data/zkClientDataSet.h"
#include "host/data/zkFilter.h"
#include "host/report/zkpqPowerParam.h"

namespace zk::consulta {

// The pieces joined in order with nothing between them.
std::string Juntar(std::initializer_list<std::string_view> pecas);

// True when the parameter's value text, trimmed of blanks and control characters, is not
// empty. The caller then reads the value again and uses it untrimmed.
bool Informado(const TzkpqPowerParam& params, std::string_view nome);

// The condition FilterInterval makes for one column, the untrimmed value text and one
// inclusion kind (values selected, not negated).
std::string Faixa(const std::string& coluna, const std::string& valor, TzkpqTypeInclusionExV tipo);

// The SQL literal of a date text read in the user's locale format; a text that is no date
// counts as the date-time value 0.
std::string DataOuZero(const std::string& valor);

// The person conditions of the installment and payment joins: only bills of incoming entries
// ("Ent") carry the person in those tables' keys.
std::string CondicaoPessoaParcela(const std::string& tipo);
std::string CondicaoPessoaPagamento(const std::string& tipo);

// Runs a model statement on the default connection and converts the result, with a class
// check (EInvalidCast), to the host's client dataset. Database errors pass on unchanged.
std::unique_ptr<TzkClientDataSet> ExecutarConsulta(const std::string& sql);

}  // namespace zk::consulta
