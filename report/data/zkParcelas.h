#pragma once

// The steps of the installment loading that follow the model query, on the installment
// dataset as the query leaves it (columns of the model statements). Internal to report/.

#include <string>
#include <string_view>

#include "platform/dataset/ClientDataSet.h"
#include "platform/Currency.h"

namespace zk::parcelas {

// VALORPARCELA - VALORDESCONTO - VALORPAGO of the current row, in fixed point (empty: 0).
Currency Saldo(TClientDataSet& parcelas);

// Makes payments dated after the final date count as not made: such a row, and a row whose
// balance is 0 with such a payment, gets VALORPAGO and VALORDESCONTO 0; every other row with
// a balance has both written back as doubles (an empty amount becomes 0). A row with balance
// 0 and no later payment is left untouched; no row is deleted. `dataFinal` is the final date
// text, read in the user's locale format once, at the first row (EConvertError for a text
// that is no date); with no rows it is never read.
void PosicionarNaDataFinal(TClientDataSet& parcelas, const std::string& dataFinal);

// The fields of an installment row that say whether it is settled, looked up once.
struct TCamposQuitacao {
  explicit TCamposQuitacao(TClientDataSet& parcelas);
  TField& Parcela;
  TField& Desconto;
  TField& Pago;
  TField& Situacao;
};

// Deletes the rows (of the range, when one is set) with a balance of 0 or less and the rows
// whose SITUACAO is 3 (settled). `campos` are `parcelas`' own fields.
void RemoverQuitadas(TClientDataSet& parcelas, const TCamposQuitacao& campos);
void RemoverQuitadas(TClientDataSet& parcelas);

// Folds the rows into one row per bill, keyed by company, establishment, bill key, person and
// bill number (`tipo` is the direction suffix of the key and number columns). The folded row
// takes every column from the bill's first row in the order of the current index, VALORPARCELA
// summed once per installment however many payment dates it has, VALORPAGO and VALORDESCONTO
// summed over every row. The rows of one installment need not be adjacent. `parcelas` then
// holds the folded rows (same definitions, same index); it is positioned on its first row.
void DobrarPorDuplicata(TClientDataSet& parcelas, const std::string& tipo);

}  // namespace zk::parcelas
