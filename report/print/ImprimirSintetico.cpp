#include <string>
#include <vector>

#include "host/data/zkSQL.h"
#include "host/data/zkUtils.h"
#include "platform/Variant.h"
#include "report/print/zkTotais.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

// Model 2: one line (15) per bill that still has something open (every bill when zero
// balances are listed), a group start (11 unless it is the first of its page, then 3) at
// every change of company or establishment, and at every change of company and after the
// last bill a break (11) and the period total (19), followed by a page end when the company
// changed. A skipped bill still ends its company, so every company gets its period total and
// no company's sums pass into the next one's.
//
// curParcela loses the row of every printed bill; curParcela and curValorDup are released
// however the printout ends.
void TzkFisORConferenciaDuplic::ImprimirSintetico() {
  TzkrwReport& report = Report();
  TzkpqPowerParam& params = report.GetParams();
  TLiberacaoDados liberacao(*this);
  // The installments load before the bills are read: the host may still be filling them.
  PegarParcela();

  TzkClientDataSet& duplicatas = MainDataSet();
  duplicatas.First();
  int progresso = 0;
  const int totalProgresso = duplicatas.RecordCount();

  int32_t ultimaEmpresa = 0;
  int32_t ultimoEstab = 0;
  bool grupoNovo = true;
  bool totaisPendentes = true;

  TField& dupNumero = duplicatas.FieldByName("NUMERODUPLICATA" + FTipo);
  TField& dupEmpresa = duplicatas.FieldByName("CODIGOEMPRESA");
  TField& dupEstab = duplicatas.FieldByName("CODIGOESTAB");
  TField& dupPessoa = duplicatas.FieldByName("CODIGOPESSOA");
  TField& dupNome = duplicatas.FieldByName("NOMEPESSOA");
  TField& dupDataLcto = duplicatas.FieldByName("DATALCTOFIS");
  TField& dupSerie = duplicatas.FieldByName("SERIEDUPLICATA" + FTipo);
  TField* dupChaveLcto = CampoChaveLctoFis(duplicatas);
  TField& dupChave = duplicatas.FieldByName("CHAVEDUPLICATA");
  // The same field as CODIGOEMPRESA (names match without regard to case), read for the header.
  TField& dupEmpresaCabecalho = duplicatas.FieldByName("CodigoEmpresa");

  TField& parValor = curParcela->FieldByName("VALORPARCELA");
  TField& parPago = curParcela->FieldByName("VALORPAGO");
  TField& parDesconto = curParcela->FieldByName("VALORDESCONTO");
  TField* valorDuplicata = curValorDup ? &curValorDup->FieldByName("VALORDUPLICATA") : nullptr;

  TTotais totalPeriodo;
  TTotais duplicata;
  curParcela->First();

  const bool entrada = FTipo == "Ent";
  const bool saida = FTipo == "Sai";
  if (saida) PrepararNotas();
  std::vector<Variant> chave(entrada ? 5 : 4);

  while (!duplicatas.Eof()) {
    if (FCabecalho) FCabecalho->Executar(dupEmpresaCabecalho.AsInteger());
    curParcela->CancelRange();

    if (dupEmpresa.AsInteger() != ultimaEmpresa || dupEstab.AsInteger() != ultimoEstab) {
      if (!grupoNovo) report.RepPrintSection(11);
      grupoNovo = false;
      report.RepPrintSection(3);
    }
    ultimaEmpresa = dupEmpresa.AsInteger();
    ultimoEstab = dupEstab.AsInteger();

    // The bill's key, for its rows in curParcela and its value in curValorDup.
    size_t k = 0;
    chave[k++] = Variant(ultimaEmpresa);
    chave[k++] = Variant(ultimoEstab);
    if (entrada) chave[k++] = Variant(dupPessoa.AsLargeInt());
    chave[k++] = Variant(dupChave.AsLargeInt());
    chave[k++] = Variant(dupNumero.AsString());
    curParcela->SetRange(chave, chave);

    // The bill's value: all its installments (curValorDup) when zero balances are listed,
    // otherwise those still open (the folded row); 0.0 for a bill found in neither.
    duplicata.Zerar();
    if (valorDuplicata != nullptr && curValorDup->FindKey(chave)) {
      duplicata.Valor = valorDuplicata->AsFloat();
    }
    if (!FListarSaldoZero) duplicata.Valor = parValor.AsFloat();
    duplicata.Pago = parPago.AsFloat();
    duplicata.Desconto = parDesconto.AsFloat();

    double saldo = duplicata.Valor;
    while (!curParcela->Eof()) {
      saldo -= parPago.AsFloat() + parDesconto.AsFloat();
      curParcela->Next();
    }
    duplicata.Saldo = saldo;

    if (!FListarSaldoZero && duplicata.Saldo <= 0.0) {
      duplicatas.Next();
    } else {
      params.SetValues("R1", TextoDuplicata(dupNumero.AsString(), dupSerie.AsString()));
      params.SetValues("R2", dupDataLcto.AsString());
      params.SetValues("R3", dupPessoa.AsString() + "  " + dupNome.AsString());
      params.SetValues("R4", FormatarValor(duplicata.Valor));
      params.SetValues("R5", FormatarValor(duplicata.Pago));
      params.SetValues("R6", FormatarValor(duplicata.Desconto));
      params.SetValues("R7", FormatarValor(RoundValor(duplicata.Saldo, 2)));
      // A bill of an outgoing entry shows its fiscal document, or none when it has no entry.
      if (saida) {
        const std::string chaveLcto = TextoChaveLctoFis(dupChaveLcto);
        params.SetValues("R8", chaveLcto.empty()
                                   ? std::string()
                                   : PegarDadosNota(dupEmpresa.AsString(), chaveLcto));
      }
      report.RepPrintSection(15);

      totalPeriodo.Valor += parValor.AsFloat();
      totalPeriodo.Pago += duplicata.Pago;
      totalPeriodo.Desconto += duplicata.Desconto;
      totalPeriodo.Saldo += duplicata.Saldo;

      ++progresso;
      report.CSLShowProgress(progresso, totalProgresso);
      if (!curParcela->IsEmpty()) curParcela->Delete();
      duplicatas.Next();
    }

    // After the last bill the cursor stays on it, so its company is still the current one.
    if (duplicatas.Eof() || dupEmpresa.AsInteger() != ultimaEmpresa) {
      totaisPendentes = false;
      report.RepPrintSection(11);
      ImprimirTotalPeriodo(report, totalPeriodo, TituloTotalPeriodo(*this));
    }
    if (dupEmpresa.AsInteger() != ultimaEmpresa && !report.CSLIsPageEnd()) {
      report.SetCSLIsPageEnd(true);
      grupoNovo = true;
    }
  }

  if (totaisPendentes && !duplicatas.IsEmpty()) {
    report.RepPrintSection(11);
    ImprimirTotalPeriodo(report, totalPeriodo, TituloTotalPeriodo(*this));
  }
}

}  // namespace zk
