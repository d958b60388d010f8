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

// The three amount fields of the installment rows, looked up once per walk.
struct TValores {
  explicit TValores(TClientDataSet& parcelas)
      : Parcela(parcelas.FieldByName("VALORPARCELA")),
        Desconto(parcelas.FieldByName("VALORDESCONTO")),
        Pago(parcelas.FieldByName("VALORPAGO")) {}
  Currency Saldo() const {
    return Parcela.AsCurrency() - Desconto.AsCurrency() - Pago.AsCurrency();
  }

  TField& Parcela;
  TField& Desconto;
  TField& Pago;
};

}  // namespace

Currency Saldo(TClientDataSet& parcelas) {
  return TValores(parcelas).Saldo();
}

void PosicionarNaDataFinal(TClientDataSet& parcelas, const std::string& dataFinal) {
  std::optional<TDateTime> limite;
  const TValores valores(parcelas);
  TField& dataPgto = parcelas.FieldByName("DATAPGTO");
  TField& valorPago = valores.Pago;
  TField& valorDesconto = valores.Desconto;
  const auto numerico = [](const TField& campo) {
    return campo.DataType() == TFieldType::ftFixed || campo.DataType() == TFieldType::ftFloat;
  };
  const bool regravarSemEfeito = numerico(valorPago) && numerico(valorDesconto);
  for (parcelas.First(); !parcelas.Eof(); parcelas.Next()) {
    const double saldo = valores.Saldo().ToDouble();
    if (!limite) limite = StrToDate(dataFinal);
    const TDateTime pagamento = dataPgto.AsDateTime();
    const bool pagoDepois = pagamento.Value != 0.0 && pagamento > *limite;
    if (saldo == 0.0 && !pagoDepois) continue;
    const bool zerar = saldo == 0.0 || *limite < pagamento;
    // Writing back two numeric amounts that are present stores the very values they hold (a
    // fixed-point amount keeps its field's scale, which a double carries exactly), so such a
    // row is left as it is; only an empty amount changes, to 0.
    if (!zerar && regravarSemEfeito && !valorPago.IsNull() && !valorDesconto.IsNull()) continue;
    parcelas.Edit();
    if (zerar) {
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
  const TValores valores(parcelas);
  TField& situacao = parcelas.FieldByName("SITUACAO");
  parcelas.First();
  while (!parcelas.Eof()) {
    if (valores.Saldo().ToDouble() <= 0.0 || situacao.AsInteger() == 3) {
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
