/*
 * Turns amounts, bill numbers and the period's dates into printed text, and prints the period
 * total from the running sums, which then start again at zero.
 */
#include "report/print/zkTotais.h"

#include "platform/SysUtils.h"

namespace zk {

std::string FormatarValor(double valor) {
  // Built at the first call and reused by later ones. With a comma for thousands and a point for
  // decimals, 1234.5 gives "1,234.50".
  static const TFloatFormat kFormato("#,##0.00");
  return kFormato.Format(valor);
}

std::string TituloTotalPeriodo(const TzkrwBaseDll& relatorio) {
  return "Total Período: " + relatorio.RepParam("pDataInicial") + " a " +
         relatorio.RepParam("pDataFinal");
}

std::string TextoDuplicata(std::string_view numero, const std::string& serie) {
  // Number " 12 " with series "A" gives "12/A"; with an empty series it gives "12", without the
  // slash.
  std::string texto(TrimView(numero));
  if (!serie.empty()) {
    texto += '/';
    texto += serie;
  }
  return texto;
}

void ImprimirTotalPeriodo(TzkrwReport& report, TTotais& totais, const std::string& titulo) {
  report.LabelByName("etiPessoa").Active = true;
  TzkpqPowerParam& params = report.GetParams();
  params.SetValues("R1", std::string());
  params.SetValues("R2", std::string());
  params.SetValues("R3", titulo);
  params.SetValues("R4", FormatarValor(totais.Valor));
  params.SetValues("R5", FormatarValor(totais.Pago));
  params.SetValues("R6", FormatarValor(totais.Desconto));
  params.SetValues("R7", FormatarValor(totais.Saldo));
  report.RepPrintSection(19);
  totais.Zerar();
  report.LabelByName("etiPessoa").Active = false;
}

}  // namespace zk
