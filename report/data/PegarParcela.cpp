#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/data/zkClientDataSet.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"
#include "report/data/zkParcelas.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

namespace parcelas {
namespace {

// Joins the parts of a composite key; no code, key or number contains it, so two different
// lists of parts never give the same key.
constexpr char kSeparador = '\x1F';

void Somar(TField& destino, TField& origem) {
  destino.SetAsFloat(destino.AsFloat() + origem.AsFloat());
}

}  // namespace

Currency Saldo(TClientDataSet& parcelas) {
  return parcelas.FieldByName("VALORPARCELA").AsCurrency() -
         parcelas.FieldByName("VALORDESCONTO").AsCurrency() -
         parcelas.FieldByName("VALORPAGO").AsCurrency();
}

void PosicionarNaDataFinal(TClientDataSet& parcelas, const std::string& dataFinal) {
  std::optional<TDateTime> limite;
  TField& dataPgto = parcelas.FieldByName("DATAPGTO");
  TField& valorPago = parcelas.FieldByName("VALORPAGO");
  TField& valorDesconto = parcelas.FieldByName("VALORDESCONTO");
  for (parcelas.First(); !parcelas.Eof(); parcelas.Next()) {
    const double saldo = Saldo(parcelas).ToDouble();
    if (!limite) limite = StrToDate(dataFinal);
    const TDateTime pagamento = dataPgto.AsDateTime();
    const bool pagoDepois = pagamento.Value != 0.0 && pagamento > *limite;
    if (saldo == 0.0 && !pagoDepois) continue;
    parcelas.Edit();
    if (saldo == 0.0 || *limite < pagamento) {
      valorPago.SetAsFloat(0.0);
      valorDesconto.SetAsFloat(0.0);
    } else {
      valorPago.SetAsFloat(valorPago.AsFloat());
      valorDesconto.SetAsFloat(valorDesconto.AsFloat());
    }
    parcelas.Post();
  }
}

void RemoverQuitadas(TClientDataSet& parcelas) {
  TField& situacao = parcelas.FieldByName("SITUACAO");
  parcelas.First();
  while (!parcelas.Eof()) {
    if (Saldo(parcelas).ToDouble() <= 0.0 || situacao.AsInteger() == 3) {
      parcelas.Delete();  // the following row becomes current
    } else {
      parcelas.Next();
    }
  }
}

void DobrarPorDuplicata(TClientDataSet& parcelas, const std::string& tipo) {
  TzkClientDataSet dobradas;
  dobradas.FieldDefs().Assign(parcelas.FieldDefs());
  dobradas.CreateDataSet();
  dobradas.SetIndexFieldNames("CODIGOEMPRESA;CODIGOESTAB;CHAVEDUPLICATA" + tipo +
                              ";CODIGOPESSOA;NUMERODUPLICATA" + tipo);

  TField& empresa = parcelas.FieldByName("CODIGOEMPRESA");
  TField& estab = parcelas.FieldByName("CODIGOESTAB");
  TField& chave = parcelas.FieldByName("CHAVEDUPLICATA" + tipo);
  TField& pessoa = parcelas.FieldByName("CODIGOPESSOA");
  TField& numero = parcelas.FieldByName("NUMERODUPLICATA" + tipo);
  TField& numeroParcela = parcelas.FieldByName("NUMEROPARCELA");
  TField& valorParcela = parcelas.FieldByName("VALORPARCELA");
  TField& valorPago = parcelas.FieldByName("VALORPAGO");
  TField& valorDesconto = parcelas.FieldByName("VALORDESCONTO");
  TField& dobradaParcela = dobradas.FieldByName("VALORPARCELA");
  TField& dobradaPago = dobradas.FieldByName("VALORPAGO");
  TField& dobradaDesconto = dobradas.FieldByName("VALORDESCONTO");

  // Installments already counted: a further row of one of them is a further payment date,
  // whose value must not be added again.
  std::unordered_set<std::string> contadas;
  for (parcelas.First(); !parcelas.Eof(); parcelas.Next()) {
    // The work dataset has the very definitions of `parcelas`, so the key values are compared
    // in their own types.
    const std::vector<Variant> duplicata = {empresa.AsVariant(), estab.AsVariant(),
                                            chave.AsVariant(), pessoa.AsVariant(),
                                            numero.AsVariant()};
    std::string parcela;
    for (TField* parte : {&empresa, &estab, &chave, &pessoa, &numero}) {
      parcela += parte->AsString();
      parcela += kSeparador;
    }
    parcela += numeroParcela.AsString();
    const bool novaParcela = contadas.insert(std::move(parcela)).second;

    if (!dobradas.FindKey(duplicata)) {
      dobradas.Append();
      for (int i = 0; i < parcelas.FieldCount(); ++i) {
        dobradas.Fields(i).SetAsVariant(parcelas.Fields(i).AsVariant());
      }
      dobradas.Post();
    } else if (novaParcela) {
      dobradas.Edit();
      Somar(dobradaDesconto, valorDesconto);
      Somar(dobradaPago, valorPago);
      Somar(dobradaParcela, valorParcela);
      dobradas.Post();
    } else {
      dobradas.Edit();
      Somar(dobradaPago, valorPago);
      Somar(dobradaDesconto, valorDesconto);
      dobradas.Post();
    }
  }
  parcelas.SetData(dobradas.GetData());
}

}  // namespace parcelas

void TzkFisORConferenciaDuplic::PegarParcela() {
  switch (FModelo) {
    case 1:
      CarregarAnalitico();
      break;
    case 2:
      CarregarSintetico();
      break;
    case 3:
      CarregarSuperSintetico();
      break;
    default:
      return;  // no model, nothing to load
  }
  parcelas::PosicionarNaDataFinal(*curParcela, Report().GetParams().GetValues("pDataFinal"));
  if (FModelo == 1) return;

  if (!FListarSaldoZero) parcelas::RemoverQuitadas(*curParcela);
  // The rows of one installment follow one another in the walk of the fold.
  curParcela->SetIndexFieldNames(curParcela->IndexFieldNames() + ";NUMEROPARCELA");
  parcelas::DobrarPorDuplicata(*curParcela, FTipo);
}

}  // namespace zk
