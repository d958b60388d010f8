#include <string>
#include <vector>

#include "host/data/zkSQL.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"
#include "report/data/zkParcelas.h"
#include "report/print/zkTotais.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

namespace {

// The text of an installment's situation code: 1 "Aberto", 2 "Pagamento Parcial",
// 3 "Quitado", anything else the empty text.
const char* DescricaoSituacao(int32_t situacao) {
  switch (situacao) {
    case 1:
      return "Aberto";
    case 2:
      return "Pagamento Parcial";
    case 3:
      return "Quitado";
    default:
      return "";
  }
}

constexpr const char* kColunas[7] = {"R1", "R2", "R3", "R4", "R5", "R6", "R7"};

}  // namespace

// Model 1: for every bill of the bills dataset a heading (8), the column heading (9) before
// its first installment line, one line (10) per installment row not already printed with the
// same seven texts, and a bill total (10); a break (11) when the establishment changes and,
// when the company changes or the bills end, a break and the period total (18).
//
// Consumes curParcela: every row walked, printed or not, and every row dropped for having
// nothing left to pay is deleted. curParcela and curValorDup are released however the
// printout ends.
void TzkFisORConferenciaDuplic::ImprimirAnalitico() {
  TzkrwReport& report = Report();
  TzkpqPowerParam& params = report.GetParams();
  TLiberacaoDados liberacao(*this);
  // The installments load before the bills are read: the host may still be filling them.
  PegarParcela();

  TzkClientDataSet& duplicatas = MainDataSet();
  duplicatas.First();
  int progresso = 0;
  const int totalProgresso = duplicatas.RecordCount();

  TField& dupEmpresa = duplicatas.FieldByName("CODIGOEMPRESA");
  TField& dupEstab = duplicatas.FieldByName("CODIGOESTAB");
  TField& dupPessoa = duplicatas.FieldByName("CODIGOPESSOA");
  TField& dupChave = duplicatas.FieldByName("CHAVEDUPLICATA");
  TField& dupNumero = duplicatas.FieldByName("NUMERODUPLICATA" + FTipo);
  TField& dupSerie = duplicatas.FieldByName("SERIEDUPLICATA" + FTipo);
  TField* dupChaveLcto = CampoChaveLctoFis(duplicatas);

  TTotais totalDuplicata;
  TTotais totalPeriodo;
  TStringList chavesImpressas;

  curParcela->SetIndexFieldNames("CODIGOEMPRESA;CODIGOESTAB;CODIGOPESSOA;CHAVEDUPLICATA" + FTipo +
                                 ";NUMERODUPLICATA" + FTipo + ";DATAVENCIMENTO;DATAPGTO");
  // The order is built here, before the document lookup takes its memory beside it.
  curParcela->First();
  TField& parValor = curParcela->FieldByName("VALORPARCELA");
  TField& parDesconto = curParcela->FieldByName("VALORDESCONTO");
  TField& parPago = curParcela->FieldByName("VALORPAGO");
  TField& parSituacao = curParcela->FieldByName("SITUACAO");
  const parcelas::TCamposQuitacao quitacao(*curParcela);
  TField& parNumero = curParcela->FieldByName("NUMEROPARCELA");
  TField& parVencimento = curParcela->FieldByName("DATAVENCIMENTO");

  // Prints one total line from `totais` (section 10 when `situacao` is not empty, else 18),
  // then zeroes the record.
  auto imprimirTotalAnalitico = [&](TTotais& totais, const std::string& titulo,
                                    const std::string& situacao) {
    params.SetValues("R1", titulo);
    params.SetValues("R2", std::string());
    params.SetValues("R3", FormatarValor(totais.Valor));
    params.SetValues("R4", FormatarValor(totais.Pago));
    params.SetValues("R5", FormatarValor(totais.Desconto));
    params.SetValues("R6", FormatarValor(totais.Saldo));
    params.SetValues("R7", std::string());
    report.RepPrintSection(situacao.empty() ? 18 : 10);
    totais.Zerar();
  };

  const bool saida = FTipo == "Sai";
  if (saida) PrepararNotas();
  std::vector<Variant> chaveDuplicata(5);
  std::string ultimaParcela;
  std::string situacaoDuplicata;
  std::string colunas[7];
  std::string chaveLinha;

  while (!duplicatas.Eof()) {
    const int32_t empresa = dupEmpresa.AsInteger();
    const int32_t estab = dupEstab.AsInteger();
    if (FCabecalho) FCabecalho->Executar(empresa);

    chaveDuplicata[0] = Variant(empresa);
    chaveDuplicata[1] = Variant(estab);
    chaveDuplicata[2] = Variant(dupPessoa.AsInteger());
    chaveDuplicata[3] = Variant(dupChave.AsLargeInt());
    chaveDuplicata[4] = Variant(dupNumero.AsString());
    curParcela->SetRange(chaveDuplicata, chaveDuplicata);

    // Installments with nothing left to pay, or settled, are not listed unless asked for.
    if (!FListarSaldoZero) parcelas::RemoverQuitadas(*curParcela, quitacao);

    // A bill of an outgoing entry shows its fiscal document, or none when it has no entry.
    if (saida) {
      const std::string chaveLcto = TextoChaveLctoFis(dupChaveLcto);
      params.SetValues("pNF", chaveLcto.empty() ? std::string()
                                                : PegarDadosNota(dupEmpresa.AsString(), chaveLcto));
    }
    params.SetValues("pDuplicata", TextoDuplicata(dupNumero.AsString(), dupSerie.AsString()));

    if (FListarSaldoZero || !curParcela->IsEmpty()) report.RepPrintSection(8);

    ultimaParcela = "0";
    bool linhasIniciadas = false;
    situacaoDuplicata = "Quitado";
    chavesImpressas.Clear();

    curParcela->First();
    while (!curParcela->IsEmpty()) {
      if (!linhasIniciadas) report.RepPrintSection(9);

      // An installment's value counts once for a run of rows with its number (one row per
      // payment date); the first row of the bill always counts, whatever its number.
      std::string numeroParcela = parNumero.AsString();
      const double valorParcela = parValor.AsFloat();
      if (!linhasIniciadas || numeroParcela != ultimaParcela) {
        ultimaParcela = numeroParcela;
        totalDuplicata.Valor += valorParcela;
        totalDuplicata.Saldo += valorParcela;
      }
      linhasIniciadas = true;

      const double pago = parPago.AsFloat();
      const double desconto = parDesconto.AsFloat();
      colunas[0] = std::move(numeroParcela);
      colunas[1] = parVencimento.AsString();
      colunas[2] = FormatarValor(valorParcela);
      colunas[3] = FormatarValor(pago);
      colunas[4] = FormatarValor(desconto);
      totalDuplicata.Saldo -= pago + desconto;
      colunas[5] = FormatarValor(totalDuplicata.Saldo);
      colunas[6] = DescricaoSituacao(parSituacao.AsInteger());

      // A line whose seven texts were already printed for this bill is not printed again.
      chaveLinha.clear();
      for (int n = 0; n < 7; ++n) {
        params.SetValues(kColunas[n], colunas[n]);
        chaveLinha += ';';
        chaveLinha += colunas[n];
      }
      if (chavesImpressas.IndexOf(chaveLinha) < 0) {
        report.RepPrintSection(10);
        chavesImpressas.Add(chaveLinha);
      }

      totalDuplicata.Pago += pago;
      totalDuplicata.Desconto += desconto;
      if (totalDuplicata.Saldo > 0.0) situacaoDuplicata = "Aberto";
      curParcela->Delete();
    }

    totalPeriodo.Valor += totalDuplicata.Valor;
    totalPeriodo.Desconto += totalDuplicata.Desconto;
    totalPeriodo.Pago += totalDuplicata.Pago;
    totalPeriodo.Saldo += totalDuplicata.Saldo;

    if (FListarSaldoZero || !totalDuplicata.Zerado()) {
      imprimirTotalAnalitico(totalDuplicata, "Total", situacaoDuplicata);
    }

    ++progresso;
    report.CSLShowProgress(progresso, totalProgresso);

    curParcela->CancelRange();
    duplicatas.Next();

    // After the last bill the cursor stays on it, so neither code changes there.
    if (!FFilialUnica && dupEstab.AsInteger() != estab) report.RepPrintSection(11);
    if (duplicatas.Eof() || dupEmpresa.AsInteger() != empresa) {
      report.RepPrintSection(11);
      imprimirTotalAnalitico(totalPeriodo, TituloTotalPeriodo(*this), std::string());
    }
  }
}

}  // namespace zk
