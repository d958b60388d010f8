#include <string>
#include <vector>

#include "host/data/zkSQL.h"
#include "host/data/zkUtils.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"
#include "report/print/zkTotais.h"
#include "report/zkFisORConferenciaDuplic.h"

namespace zk {

namespace {

// Joins the codes of a composed key. No code text contains it, so the parts of two keys
// never shift into each other (company 1 with person 12 differs from company 11 with
// person 2).
constexpr char kSeparador = '\x1f';

// `destino` := the parts joined with kSeparador; reuses the text's storage.
void Compor(std::string& destino, const std::string& a, const std::string& b) {
  destino.assign(a);
  destino += kSeparador;
  destino += b;
}

void Compor(std::string& destino, const std::string& a, const std::string& b, const std::string& c,
            const std::string& d) {
  Compor(destino, a, b);
  destino += kSeparador;
  destino += c;
  destino += kSeparador;
  destino += d;
}

}  // namespace

void TzkFisORConferenciaDuplic::OrdenarParcelas() {
  const std::string pessoa =
      FOrdenar == 2 ? "CODIGOEMPRESA;NOMEPESSOA;CODIGOPESSOA" : "CODIGOEMPRESA;CODIGOPESSOA";
  curParcela->SetIndexFieldNames(pessoa + ";CHAVEDUPLICATA" + FTipo + ";NUMERODUPLICATA" + FTipo +
                                 ";NUMEROPARCELA");
}

void TzkFisORConferenciaDuplic::OrdenarDuplicatas() {
  MainDataSet().SetIndexFieldNames(FOrdenar == 2 ? "CODIGOEMPRESA;NOMEPESSOA;CODIGOPESSOA"
                                                 : "CODIGOEMPRESA;CODIGOPESSOA");
}

// Model 3: walks the folded rows (one per bill) by company and person, ordered by person
// code or, with FOrdenar 2, by name; prints one line (21) per person with the sums of the
// person's bills, and after each company's last person a break (11) and the period total
// (19), followed by a page end when another company follows. The bills dataset is only
// restricted to each row's company and person, for the person's name and fiscal entry.
//
// Leaves the bills dataset with no index; curParcela is released however the printout ends.
void TzkFisORConferenciaDuplic::ImprimirSuperSintetico() {
  TzkrwReport& report = Report();
  TzkpqPowerParam& params = report.GetParams();
  bool novaDuplicata = true;
  bool linhaImpressa = false;

  TLiberacaoDados liberacao(*this);
  // The installments load before the bills are read: the host may still be filling them.
  PegarParcela();

  TzkClientDataSet& duplicatas = MainDataSet();
  // The walk re-orders and restricts the bills dataset. It is left with no index, which also
  // lifts the range, however the printout ends: a failed run leaves the host's dataset as
  // usable for the next run as a finished one does.
  struct TRestauraDuplicatas {
    TzkClientDataSet& Duplicatas;
    ~TRestauraDuplicatas() { Duplicatas.SetIndexFieldNames(""); }
  } restauraDuplicatas{duplicatas};

  std::string chavePessoa;
  std::string chaveDuplicata;
  TField& dupEmpresa = duplicatas.FieldByName("CODIGOEMPRESA");
  TField& dupNome = duplicatas.FieldByName("NOMEPESSOA");
  TField* dupChaveLcto = CampoChaveLctoFis(duplicatas);

  TField& parValor = curParcela->FieldByName("VALORPARCELA");
  TField& parChave = curParcela->FieldByName("CHAVEDUPLICATA" + FTipo);
  TField& parEmpresa = curParcela->FieldByName("CODIGOEMPRESA");
  TField& parPago = curParcela->FieldByName("VALORPAGO");
  TField& parDesconto = curParcela->FieldByName("VALORDESCONTO");
  TField& parPessoa = curParcela->FieldByName("CODIGOPESSOA");
  TField& parNome = curParcela->FieldByName("NOMEPESSOA");
  TField& parEstab = curParcela->FieldByName("CODIGOESTAB");
  // Read only for rows of the walk; a missing field fails on the first of them.
  TField* parSituacao = curParcela->FindField("SITUACAO");

  // Rows with nothing left to pay are not listed unless asked for.
  curParcela->First();
  if (!FListarSaldoZero) {
    while (!curParcela->Eof()) {
      const double saldo = (parValor.AsFloat() - parDesconto.AsFloat()) - parPago.AsFloat();
      if (saldo <= 0.0) {
        curParcela->Delete();
      } else {
        curParcela->Next();
      }
    }
  }

  int32_t empresaVista = dupEmpresa.AsInteger();
  if (FCabecalho) FCabecalho->Executar(duplicatas.FieldByName("CodigoEmpresa").AsInteger());

  TTotais totalPessoa;
  TTotais totalPeriodo;
  OrdenarParcelas();
  OrdenarDuplicatas();
  curParcela->First();

  const bool saida = FTipo == "Sai";
  // Each person line looks up the document of the first bill of the person's range.
  if (saida) {
    PrepararNotas({&dupEmpresa, &duplicatas.FieldByName(FOrdenar == 2 ? "NOMEPESSOA" : "CODIGOPESSOA")});
  }
  // The person shown by the next person line: that of the last row whose sums were taken,
  // or, before any was, that of the row at hand.
  int32_t pessoaLinha = 0;
  bool pessoaLinhaDefinida = false;
  std::vector<Variant> faixa(2);
  std::string composta;

  // Prints the line of the person whose rows were just summed, once the walk has moved past
  // them: when the row now current belongs to another person (judged by the company the
  // bills dataset stands on, and by the row's own company, so that the same person in the
  // next company also closes the line), or the rows have ended. Then the person's sums start
  // again from zero.
  auto imprimirLinhaPessoa = [&]() {
    if (!curParcela->Eof()) {
      if (chavePessoa.empty()) return;
      const std::string pessoa = parPessoa.AsString();
      Compor(composta, dupEmpresa.AsString(), pessoa);
      if (chavePessoa == composta) {
        Compor(composta, parEmpresa.AsString(), pessoa);
        if (chavePessoa == composta) return;
      }
    }
    params.SetValues("R1", std::string());
    params.SetValues("R2", std::string());
    params.SetValues("R3", IntToStr(pessoaLinha) + "  " + dupNome.AsString());
    params.SetValues("R4", FormatarValor(totalPessoa.Valor));
    params.SetValues("R5", FormatarValor(totalPessoa.Pago));
    params.SetValues("R6", FormatarValor(totalPessoa.Desconto));
    params.SetValues("R7", FormatarValor(RoundValor(totalPessoa.Saldo, 2)));
    // A person of outgoing entries shows the fiscal document of the first bill of its range
    // in the bills dataset, or none when that bill has no entry.
    if (saida) {
      const std::string chaveLcto = TextoChaveLctoFis(dupChaveLcto);
      params.SetValues("R8", chaveLcto.empty() ? std::string()
                                               : PegarDadosNota(dupEmpresa.AsString(), chaveLcto));
    }
    report.RepPrintSection(21);
    linhaImpressa = true;
    totalPessoa.Zerar();
  };

  // The person of the row at hand, for a line printed before any row's sums were taken.
  auto lembrarPessoa = [&]() {
    if (!pessoaLinhaDefinida) pessoaLinha = parPessoa.AsInteger();
  };

  while (!curParcela->Eof()) {
    const TField& situacao = parSituacao ? *parSituacao : curParcela->FieldByName("SITUACAO");
    if (situacao.AsInteger() == 3 && !FListarSaldoZero) {
      lembrarPessoa();
      curParcela->Next();
      if (!linhaImpressa) imprimirLinhaPessoa();
      continue;
    }

    const std::string empresaTexto = parEmpresa.AsString();
    const std::string pessoaTexto = parPessoa.AsString();
    const std::string estabTexto = parEstab.AsString();
    const std::string chaveTexto = parChave.AsString();

    // The bills dataset on the row's company and person: the person's name and fiscal entry.
    faixa[0] = Variant(empresaTexto);
    faixa[1] = Variant(FOrdenar == 2 ? parNome.AsString() : pessoaTexto);
    duplicatas.SetRange(faixa, faixa);

    // A row of a person other than the one being summed, whose line is still to print,
    // does not enter the person's sums.
    bool somaPessoa = true;
    if (!chavePessoa.empty() && !linhaImpressa) {
      Compor(composta, dupEmpresa.AsString(), pessoaTexto);
      somaPessoa = chavePessoa == composta;
    }
    if (somaPessoa) {
      // A row of the same bill as the previous one adds its payments but not its value. The
      // company is part of the bill: two companies' bills never share a value.
      Compor(composta, empresaTexto, estabTexto, chaveTexto, pessoaTexto);
      if (chaveDuplicata != composta) {
        totalPessoa.Valor += parValor.AsFloat();
      } else {
        novaDuplicata = false;
      }
      totalPessoa.Pago += parPago.AsFloat();
      totalPessoa.Desconto += parDesconto.AsFloat();
      totalPessoa.Saldo = totalPessoa.Valor - (totalPessoa.Pago + totalPessoa.Desconto);
      linhaImpressa = false;
    }

    Compor(chaveDuplicata, empresaTexto, estabTexto, chaveTexto, pessoaTexto);
    Compor(chavePessoa, empresaTexto, pessoaTexto);

    if (!FListarSaldoZero && totalPessoa.Saldo <= 0.0) {
      lembrarPessoa();
      curParcela->Next();
      imprimirLinhaPessoa();
      continue;
    }

    if (novaDuplicata) {
      totalPeriodo.Valor += parValor.AsFloat();
    } else {
      novaDuplicata = true;
    }
    totalPeriodo.Desconto += parDesconto.AsFloat();
    totalPeriodo.Pago += parPago.AsFloat();
    totalPeriodo.Saldo = (totalPeriodo.Valor - totalPeriodo.Pago) - totalPeriodo.Desconto;

    pessoaLinha = parPessoa.AsInteger();
    pessoaLinhaDefinida = true;
    curParcela->Next();
    imprimirLinhaPessoa();

    // At the end the cursor stays on the last row, so its company is still the one seen.
    const int32_t empresa = parEmpresa.AsInteger();
    if (empresa != empresaVista) {
      report.RepPrintSection(11);
      ImprimirTotalPeriodo(report, totalPeriodo, TituloTotalPeriodo(*this));
      empresaVista = empresa;
    }
    // The bills dataset still stands on the previous company's person after a break.
    if (dupEmpresa.AsInteger() != empresaVista && !report.CSLIsPageEnd()) {
      report.SetCSLIsPageEnd(true);
    }
    if (curParcela->Eof()) {
      report.RepPrintSection(11);
      ImprimirTotalPeriodo(report, totalPeriodo, TituloTotalPeriodo(*this));
    }
  }
}

}  // namespace zk
