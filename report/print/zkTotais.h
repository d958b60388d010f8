#pragma once

// Internal to the printouts (report/print/): what the three of them share. Nothing outside
// this folder includes it.

#include <string>
#include <string_view>

#include "host/data/zkSQL.h"
#include "host/report/zkrwBaseDll.h"
#include "platform/dataset/ClientDataSet.h"
#include "report/data/zkLctoFis.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

// Sums of one bill, one person or one period. Every amount starts at zero.
struct TTotais {
  double Valor = 0.0;
  double Pago = 0.0;
  double Desconto = 0.0;
  double Saldo = 0.0;

  void Zerar() { Valor = Pago = Desconto = Saldo = 0.0; }
  // True when every amount is exactly 0.0 (a NaN counts as non-zero).
  bool Zerado() const { return Valor == 0.0 && Pago == 0.0 && Desconto == 0.0 && Saldo == 0.0; }
};

// An amount as every printed line shows it: "#,##0.00" in the user's locale.
std::string FormatarValor(double valor);

// "Total Período: <pDataInicial> a <pDataFinal>", the two parameter texts as the report holds
// them at the moment of the call.
std::string TituloTotalPeriodo(const TzkrwBaseDll& relatorio);

// The bill number trimmed, followed by "/" and the series (untrimmed) when the series is not
// the empty text.
std::string TextoDuplicata(std::string_view numero, const std::string& serie);

// Prints the period total line: label "etiPessoa" active, "R1" and "R2" empty, "R3" the
// title, "R4" to "R7" Valor, Pago, Desconto and Saldo (not rounded), section 19, the label
// inactive again. "R8" is left as it is. Guarantees: `totais` is zeroed once the section has
// printed. A failure while printing leaves the label active and the totals as they were.
void ImprimirTotalPeriodo(TzkrwReport& report, TTotais& totais, const std::string& titulo);

// Stops the lookahead of the fiscal lookups and releases curParcela, and curValorDup when
// assigned, with DestruirSQL when it goes out of scope. A printout makes one before it asks
// for its rows, so the datasets go however the printout ends, a failure included.
class TLiberacaoDados {
 public:
  explicit TLiberacaoDados(TzkFisORConferenciaDuplic& relatorio) : FRelatorio(relatorio) {}
  ~TLiberacaoDados() {
    FRelatorio.FNotas.reset();
    DestruirSQL(FRelatorio.curParcela);
    if (FRelatorio.curValorDup) DestruirSQL(FRelatorio.curValorDup);
  }
  TLiberacaoDados(const TLiberacaoDados&) = delete;
  TLiberacaoDados& operator=(const TLiberacaoDados&) = delete;

 private:
  TzkFisORConferenciaDuplic& FRelatorio;
};

}  // namespace zk
