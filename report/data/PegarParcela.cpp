#include <algorithm>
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

TCamposQuitacao::TCamposQuitacao(TClientDataSet& parcelas)
    : Parcela(parcelas.FieldByName("VALORPARCELA")),
      Desconto(parcelas.FieldByName("VALORDESCONTO")),
      Pago(parcelas.FieldByName("VALORPAGO")),
      Situacao(parcelas.FieldByName("SITUACAO")) {}

void RemoverQuitadas(TClientDataSet& parcelas) { RemoverQuitadas(parcelas, TCamposQuitacao(parcelas)); }

void RemoverQuitadas(TClientDataSet& parcelas, const TCamposQuitacao& campos) {
  parcelas.First();
  while (!parcelas.Eof()) {
    const Currency saldo = campos.Parcela.AsCurrency() - campos.Desconto.AsCurrency() - campos.Pago.AsCurrency();
    if (saldo.ToDouble() <= 0.0 || campos.Situacao.AsInteger() == 3) {
      parcelas.Delete();  // the following row becomes current
    } else {
      parcelas.Next();
    }
  }
}

namespace {

// Texts of a field's values that differ whenever the values do (not so for doubles and
// date-times, whose texts are rounded).
bool TextoDistingue(const TField& campo) {
  return campo.DataType() != TFieldType::ftFloat && campo.DataType() != TFieldType::ftDateTime;
}

// Sums as `destino.SetAsFloat(destino.AsFloat() + origem)` does on a field of `destino`'s
// type: the running value is kept in a one-row dataset with the amount fields' definitions.
class TSomador {
 public:
  explicit TSomador(const std::vector<TField*>& campos) {
    for (TField* campo : campos)
      FConta.FieldDefs().Add(campo->FieldName(), campo->DataType(), 0, campo->Scale());
    FConta.CreateDataSet();
    FConta.Append();
  }
  // REQUIRES 0 <= i < the number of fields given.
  void Somar(int i, Variant& valor, double parcela) {
    TField& campo = FConta.Fields(i);
    campo.SetAsVariant(valor);
    campo.SetAsFloat(campo.AsFloat() + parcela);
    valor = campo.AsVariant();
  }

 private:
  TzkClientDataSet FConta;
};

}  // namespace

void DobrarPorDuplicata(TClientDataSet& parcelas, const std::string& tipo) {
  const std::vector<TField*> chave = {
      &parcelas.FieldByName("CODIGOEMPRESA"), &parcelas.FieldByName("CODIGOESTAB"),
      &parcelas.FieldByName("CHAVEDUPLICATA" + tipo), &parcelas.FieldByName("CODIGOPESSOA"),
      &parcelas.FieldByName("NUMERODUPLICATA" + tipo)};
  TField& numeroParcela = parcelas.FieldByName("NUMEROPARCELA");
  enum { kParcela, kPago, kDesconto };
  const std::vector<TField*> valores = {&parcelas.FieldByName("VALORPARCELA"),
                                        &parcelas.FieldByName("VALORPAGO"),
                                        &parcelas.FieldByName("VALORDESCONTO")};

  // The leading fields of the walk's order that belong to the bill's key: rows that agree on
  // them follow one another, so every row of a bill lies in one run of rows agreeing on them,
  // and a run is folded on its own, its bills told apart by the other key fields.
  std::vector<TField*> corrida, resto;
  {
    const std::string& indice = parcelas.IndexFieldNames();
    size_t inicio = 0;
    while (inicio <= indice.size()) {
      const size_t fim = std::min(indice.find(';', inicio), indice.size());
      const std::string_view nome = std::string_view(indice).substr(inicio, fim - inicio);
      inicio = fim + 1;
      TField* campo = nome.empty() ? nullptr : parcelas.FindField(nome);
      if (campo == nullptr || std::find(chave.begin(), chave.end(), campo) == chave.end()) break;
      if (std::find(corrida.begin(), corrida.end(), campo) == corrida.end())
        corrida.push_back(campo);
    }
    for (TField* campo : chave)
      if (std::find(corrida.begin(), corrida.end(), campo) == corrida.end()) resto.push_back(campo);
  }
  // An installment is told by the texts of the key fields and of its number; where those texts
  // tell values apart, an installment is known within its bill, else across the whole walk.
  bool porDuplicata = TextoDistingue(numeroParcela);
  for (TField* campo : chave) porDuplicata = porDuplicata && TextoDistingue(*campo);
  std::unordered_set<std::string> contadas;  // when !porDuplicata

  struct TDobrada {
    TClientDataSet::TRowRef Primeira;   // the bill's first row: its key values tell the bill,
                                        // and the folded row copies it
    Variant Valores[3];                 // the sums, as the folded row holds them
    std::vector<std::string> Parcelas;  // installments counted (when porDuplicata)
  };
  std::vector<TDobrada> dobradas;  // the bills of the current run, in order of first row
  TClientDataSet::TRowRef inicioCorrida{};  // the current run's first row
  TSomador somador(valores);

  TzkClientDataSet resultado;
  resultado.FieldDefs().Assign(parcelas.FieldDefs());
  resultado.CreateDataSet();
  std::optional<TRowAppender> linhas(std::in_place, resultado);
  const auto gravarCorrida = [&] {
    for (TDobrada& d : dobradas) {
      linhas->NewRow();
      linhas->CopyRow(parcelas, d.Primeira);
      for (int v = 0; v < 3; ++v) linhas->SetVariant(valores[v]->Index(), d.Valores[v]);
    }
    dobradas.clear();
  };

  std::string parcela;
  for (parcelas.First(); !parcelas.Eof(); parcelas.Next()) {
    bool mesmaCorrida = !dobradas.empty();
    for (size_t i = 0; i < corrida.size() && mesmaCorrida; ++i)
      mesmaCorrida = parcelas.SameValue(*corrida[i], inicioCorrida);
    if (!mesmaCorrida) {
      gravarCorrida();
      inicioCorrida = parcelas.CurrentRow();
    }

    TDobrada* dobrada = nullptr;
    for (TDobrada& d : dobradas) {
      bool igual = true;
      for (size_t i = 0; i < resto.size() && igual; ++i)
        igual = parcelas.SameValue(*resto[i], d.Primeira);
      if (igual) {
        dobrada = &d;
        break;
      }
    }

    bool novaParcela = false;
    if (porDuplicata) {
      parcela = numeroParcela.AsString();
      novaParcela = dobrada == nullptr || std::find(dobrada->Parcelas.begin(), dobrada->Parcelas.end(),
                                                    parcela) == dobrada->Parcelas.end();
    } else {
      parcela.clear();
      for (TField* parte : chave) {
        parcela += parte->AsString();
        parcela += kSeparador;
      }
      parcela += numeroParcela.AsString();
      novaParcela = contadas.insert(parcela).second;
    }

    if (dobrada == nullptr) {
      TDobrada& d = dobradas.emplace_back();
      d.Primeira = parcelas.CurrentRow();
      for (int v = 0; v < 3; ++v) d.Valores[v] = valores[v]->AsVariant();
      if (porDuplicata) d.Parcelas.push_back(parcela);
      continue;
    }
    if (porDuplicata && novaParcela) dobrada->Parcelas.push_back(parcela);
    if (novaParcela)
      somador.Somar(kParcela, dobrada->Valores[kParcela], valores[kParcela]->AsFloat());
    somador.Somar(kPago, dobrada->Valores[kPago], valores[kPago]->AsFloat());
    somador.Somar(kDesconto, dobrada->Valores[kDesconto], valores[kDesconto]->AsFloat());
  }
  gravarCorrida();
  linhas->Finish();
  linhas.reset();
  parcelas.TakeRows(resultado);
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
  // The steps before the printout (or the fold) settle or drop each row on its own, in any
  // order: they walk the rows as stored, which reads memory in sequence and builds no order
  // that the printout, which sets its own index, would then throw away. The analytical model
  // keeps its loading index, to be built only if something walks it.
  const std::string indice = curParcela->IndexFieldNames();
  curParcela->SetIndexFieldNames("");
  parcelas::PosicionarNaDataFinal(*curParcela, Report().GetParams().GetValues("pDataFinal"));
  if (FModelo == 1) {
    curParcela->SetIndexFieldNames(indice);
    return;
  }

  if (!FListarSaldoZero) parcelas::RemoverQuitadas(*curParcela);
  // The rows of one installment follow one another in the walk of the fold.
  curParcela->SetIndexFieldNames(indice + ";NUMEROPARCELA");
  parcelas::DobrarPorDuplicata(*curParcela, FTipo);
}

}  // namespace zk
