// The installment loading: payments positioned at the final date, settled rows dropped and
// the rows folded into one per bill, on small fixture databases.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/data/zkClientDataSet.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "report/data/zkParcelas.h"
#include "report/zkFisORConferenciaDuplic.h"
#include "tests/report/ReportTestSupport.h"

namespace zk {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Each row as "company/establishment/key installment value paid discount", the amounts with two
// decimals, in the dataset's order.
std::vector<std::string> Rows(TClientDataSet& d, const std::string& tipo) {
  // Bill key columns carry the direction in their name, so tipo ("Sai" or "Ent") is appended to
  // reach CHAVEDUPLICATASai or CHAVEDUPLICATAEnt. The same helper therefore reads the results of
  // both directions.
  std::vector<std::string> rows;
  for (d.First(); !d.Eof(); d.Next()) {
    char text[200];
    // The write is bounded by the buffer, so an over-long row would be cut rather than overflow.
    // The c_str() pointers belong to temporaries that live until the end of this call, and
    // emplace_back then copies the text, which lets the buffer be reused.
    std::snprintf(text, sizeof text, "%s/%s/%s p%s valor %.2f pago %.2f desconto %.2f",
                  d.FieldByName("CODIGOEMPRESA").AsString().c_str(),
                  d.FieldByName("CODIGOESTAB").AsString().c_str(),
                  d.FieldByName("CHAVEDUPLICATA" + tipo).AsString().c_str(),
                  d.FieldByName("NUMEROPARCELA").AsString().c_str(),
                  d.FieldByName("VALORPARCELA").AsFloat(), d.FieldByName("VALORPAGO").AsFloat(),
                  d.FieldByName("VALORDESCONTO").AsFloat());
    rows.emplace_back(text);
  }
  return rows;
}

// The number is derived from the key (key 10 gives "N10"), so two bills made with the same key and
// person also share their number. They then differ only in company or establishment, which the
// tests on separating bills rely on.
test::Bill MakeBill(int empresa, int estab, int chave, int pessoa = 1) {
  test::Bill b;
  b.Empresa = empresa;
  b.Estab = estab;
  b.Chave = chave;
  b.Numero = "N" + std::to_string(chave);
  b.Pessoa = pessoa;
  return b;
}

// Runs PegarParcela against a fixture database. The fixture owns the report that the instance is
// built on, so an instance is to be used before the next Run, which replaces FReport.
class PegarParcelaTest : public ::testing::Test {
 protected:
  // The dates in these tests are written day first; "31/01/2024" can only be read as a date under
  // a locale with that order, so the locale has to be set before a report is run.
  PegarParcelaTest() { SetUserLocale("pt_BR"); }

  // Builds a new report and a new instance for each call, so no parameter or dataset is carried
  // from one case to the next. The model, the direction and the zero-balance switch are set
  // straight on the fields, and this must happen before PegarParcela, whose result depends on
  // them.
  std::unique_ptr<TzkFisORConferenciaDuplic> Run(int modelo, const std::string& tipo,
                                                 bool listarSaldoZero,
                                                 const std::string& dataFinal = "31/01/2024") {
    FReport = std::make_unique<TzkrwReport>(FDefinition);
    FReport->GetParams().SetValues("pDataInicial", "01/01/2024");
    FReport->GetParams().SetValues("pDataFinal", dataFinal);
    auto instance = std::make_unique<TzkFisORConferenciaDuplic>(*FReport);
    instance->FModelo = modelo;
    instance->FTipo = tipo;
    instance->FListarSaldoZero = listarSaldoZero;
    instance->PegarParcela();
    return instance;
  }

  // Members are destroyed in reverse order: the report goes first, then the definition it was
  // built from, then the database.
  test::FixtureDb FDb;
  TzkReportDefinition FDefinition = test::BillsDefinition();
  std::unique_ptr<TzkrwReport> FReport;
};

TEST_F(PegarParcelaTest, PaymentsCountUpToTheFinalDateAndRowsFoldPerBill) {
  using Setup = std::function<void(test::FixtureDb&, const std::string& tipo)>;
  // The setup receives the direction as an argument, so one fixture can fill either the "Sai" or
  // the "Ent" tables. The expected rows are compared without regard to order.
  struct Case {
    const char* name;
    Setup setup;
    int modelo;
    std::string tipo;
    bool listar;
    std::vector<std::string> rows;
  };
  // With the final date 31/01/2024 only the first payment counts, which leaves 100 - 60 = 40 open.
  // If the February payment counted too, 60 + 35 + 5 would settle the installment and the folded
  // models would drop it.
  const Setup paidAfterTheEnd = [](test::FixtureDb& db, const std::string& t) {
    const test::Bill b = MakeBill(1, 1, 10);
    test::InsertBill(db, t, b);
    test::InsertParcela(db, t, b, "1", "2024-01-15", 100.0, 2);
    test::InsertPgto(db, t, b, "1", 1, "2024-01-20", 60.0, 0.0);
    test::InsertPgto(db, t, b, "1", 2, "2024-02-05", 35.0, 5.0);
  };
  // The payment falls on the final date itself, so it shows that the limit is inclusive: 90 paid
  // plus 10 discount equals the 100 due.
  const Setup paidOnTheFinalDate = [](test::FixtureDb& db, const std::string& t) {
    const test::Bill b = MakeBill(1, 1, 10);
    test::InsertBill(db, t, b);
    test::InsertParcela(db, t, b, "1", "2024-01-15", 100.0, 3);
    test::InsertPgto(db, t, b, "1", 1, "2024-01-31", 90.0, 10.0);
  };
  // Without a payment the left join still yields the installment, with empty payment columns; the
  // expected row shows these amounts as 0.00.
  const Setup unpaid = [](test::FixtureDb& db, const std::string& t) {
    const test::Bill b = MakeBill(1, 1, 10);
    test::InsertBill(db, t, b);
    test::InsertParcela(db, t, b, "1", "2024-01-15", 100.0, 1);
  };
  // Bill 1 settled to exactly 0, bill 2 over-paid, bill 3 marked settled with a balance, bill 4
  // open.
  const Setup balances = [](test::FixtureDb& db, const std::string& t) {
    // The balances are 100 - 90 - 10 = 0, 100 - 120 = -20, 100 - 50 = 50 and 100. Bill 3 shows
    // that the situation code alone is enough to drop a row, since its balance is still positive.
    const test::Bill b1 = MakeBill(1, 1, 1), b2 = MakeBill(1, 1, 2), b3 = MakeBill(1, 1, 3),
                     b4 = MakeBill(1, 1, 4);
    for (const test::Bill& b : {b1, b2, b3, b4})
      test::InsertBill(db, t, b);
    test::InsertParcela(db, t, b1, "1", "2024-01-15", 100.0, 3);
    test::InsertPgto(db, t, b1, "1", 1, "2024-01-20", 90.0, 10.0);
    test::InsertParcela(db, t, b2, "1", "2024-01-15", 100.0, 3);
    test::InsertPgto(db, t, b2, "1", 1, "2024-01-20", 120.0, 0.0);
    test::InsertParcela(db, t, b3, "1", "2024-01-15", 100.0, 3);
    test::InsertPgto(db, t, b3, "1", 1, "2024-01-20", 50.0, 0.0);
    test::InsertParcela(db, t, b4, "1", "2024-01-15", 100.0, 1);
  };
  // Installment 2 is paid on two dates, so the statement returns it twice, each time with its full
  // value of 200. Adding up all four rows would give 800; counting each installment once gives 100
  // + 200 + 300 = 600, with 50 + 30 = 80 paid and 2.50 discount. The folded row keeps the
  // installment number of the first row.
  const Setup threeInstallments = [](test::FixtureDb& db, const std::string& t) {
    const test::Bill b = MakeBill(1, 1, 10);
    test::InsertBill(db, t, b);
    test::InsertParcela(db, t, b, "1", "2024-01-10", 100.0, 1);
    test::InsertParcela(db, t, b, "2", "2024-01-20", 200.0, 2);
    test::InsertParcela(db, t, b, "3", "2024-01-30", 300.0, 1);
    test::InsertPgto(db, t, b, "2", 1, "2024-01-12", 50.0, 0.0);
    test::InsertPgto(db, t, b, "2", 2, "2024-01-18", 30.0, 2.5);
  };
  // One bill key, person and number in two companies and in two establishments.
  const Setup sharedKey = [](test::FixtureDb& db, const std::string& t) {
    for (const test::Bill& b : {MakeBill(1, 1, 7), MakeBill(2, 1, 7), MakeBill(1, 2, 7)}) {
      test::InsertBill(db, t, b);
      // The value is built from the codes (11, 21 and 12), so bills merged by mistake would show
      // up as a sum and a swapped row as a wrong amount.
      test::InsertParcela(db, t, b, "1", "2024-01-15", 10.0 * b.Empresa + b.Estab, 1);
    }
  };
  // Codes whose texts run together: company 1 with establishment 12 and company 11 with
  // establishment 2 share bill key, person and number.
  const Setup codesRunTogether = [](test::FixtureDb& db, const std::string& t) {
    // Joined without a separator, both pairs of codes read "112". Installment 1 of the second bill
    // would then look already counted after the first bill's installment 1, and company 11 would
    // show 20 instead of 20 + 40 = 60.
    test::Bill a = MakeBill(1, 12, 5, 7), b = MakeBill(11, 2, 5, 7);
    test::InsertBill(db, t, a);
    test::InsertBill(db, t, b);
    test::InsertParcela(db, t, a, "1", "2024-01-15", 10.0, 1);
    test::InsertParcela(db, t, b, "0", "2024-01-15", 20.0, 1);
    test::InsertParcela(db, t, b, "1", "2024-01-25", 40.0, 1);
  };

  // The models are 1 analytical, 2 synthetic and 3 super-synthetic. Model 1 keeps one row per
  // installment and payment date, whereas 2 and 3 drop settled rows unless listar is set, and then
  // fold what is left into one row per bill.
  const Case cases[] = {
      {"a payment after the final date counts as not made",
       paidAfterTheEnd,
       1,
       "Sai",
       false,
       {"1/1/10 p1 valor 100.00 pago 60.00 desconto 0.00",
        "1/1/10 p1 valor 100.00 pago 0.00 desconto 0.00"}},
      {"the same, folded",
       paidAfterTheEnd,
       2,
       "Sai",
       false,
       {"1/1/10 p1 valor 100.00 pago 60.00 desconto 0.00"}},
      {"the same, folded, incoming bills",
       paidAfterTheEnd,
       2,
       "Ent",
       false,
       {"1/1/10 p1 valor 100.00 pago 60.00 desconto 0.00"}},
      {"the same, super-synthetic",
       paidAfterTheEnd,
       3,
       "Sai",
       false,
       {"1/1/10 p1 valor 100.00 pago 60.00 desconto 0.00"}},
      {"a payment on the final date counts",
       paidOnTheFinalDate,
       1,
       "Sai",
       false,
       {"1/1/10 p1 valor 100.00 pago 90.00 desconto 10.00"}},
      {"a payment on the final date settles", paidOnTheFinalDate, 2, "Sai", false, {}},
      {"settled rows listed",
       paidOnTheFinalDate,
       3,
       "Sai",
       true,
       {"1/1/10 p1 valor 100.00 pago 90.00 desconto 10.00"}},
      {"no payment", unpaid, 1, "Sai", false, {"1/1/10 p1 valor 100.00 pago 0.00 desconto 0.00"}},
      {"analytical rows are never dropped",
       balances,
       1,
       "Sai",
       false,
       {"1/1/1 p1 valor 100.00 pago 90.00 desconto 10.00",
        "1/1/2 p1 valor 100.00 pago 120.00 desconto 0.00",
        "1/1/3 p1 valor 100.00 pago 50.00 desconto 0.00",
        "1/1/4 p1 valor 100.00 pago 0.00 desconto 0.00"}},
      {"zero, negative and settled balances dropped",
       balances,
       2,
       "Sai",
       false,
       {"1/1/4 p1 valor 100.00 pago 0.00 desconto 0.00"}},
      {"zero, negative and settled balances dropped, super-synthetic",
       balances,
       3,
       "Ent",
       false,
       {"1/1/4 p1 valor 100.00 pago 0.00 desconto 0.00"}},
      {"zero balances listed",
       balances,
       2,
       "Sai",
       true,
       {"1/1/1 p1 valor 100.00 pago 90.00 desconto 10.00",
        "1/1/2 p1 valor 100.00 pago 120.00 desconto 0.00",
        "1/1/3 p1 valor 100.00 pago 50.00 desconto 0.00",
        "1/1/4 p1 valor 100.00 pago 0.00 desconto 0.00"}},
      {"each installment's value counted once",
       threeInstallments,
       2,
       "Sai",
       false,
       {"1/1/10 p1 valor 600.00 pago 80.00 desconto 2.50"}},
      {"each installment's value counted once, super-synthetic",
       threeInstallments,
       3,
       "Ent",
       false,
       {"1/1/10 p1 valor 600.00 pago 80.00 desconto 2.50"}},
      {"bills of other companies and establishments stay apart",
       sharedKey,
       2,
       "Sai",
       false,
       {"1/1/7 p1 valor 11.00 pago 0.00 desconto 0.00",
        "2/1/7 p1 valor 21.00 pago 0.00 desconto 0.00",
        "1/2/7 p1 valor 12.00 pago 0.00 desconto 0.00"}},
      {"bills of other companies and establishments stay apart, super-synthetic",
       sharedKey,
       3,
       "Sai",
       false,
       {"1/1/7 p1 valor 11.00 pago 0.00 desconto 0.00",
        "2/1/7 p1 valor 21.00 pago 0.00 desconto 0.00",
        "1/2/7 p1 valor 12.00 pago 0.00 desconto 0.00"}},
      {"codes that run together stay apart",
       codesRunTogether,
       2,
       "Sai",
       false,
       {"1/12/5 p1 valor 10.00 pago 0.00 desconto 0.00",
        "11/2/5 p0 valor 60.00 pago 0.00 desconto 0.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case keeps the bills of earlier cases out, several of which reuse
    // the same keys.
    test::FixtureDb db;  // the default connection while it lives
    // The super-synthetic statement joins PESSOA with an inner join, so a bill whose person is not
    // there would vanish from the result. The setups use persons 1 and 7 only.
    for (int pessoa : {1, 7})
      test::InsertPessoa(db, pessoa, "Pessoa " + std::to_string(pessoa));
    c.setup(db, c.tipo);
    auto instance = Run(c.modelo, c.tipo, c.listar);
    // The assertion ends the test at once, because the next lines dereference the dataset.
    ASSERT_NE(instance->curParcela, nullptr);
    EXPECT_THAT(Rows(*instance->curParcela, c.tipo), UnorderedElementsAreArray(c.rows));
    // Amounts without payments are written back as 0, not left empty.
    for (TClientDataSet& d = *instance->curParcela; !d.Eof(); d.Next()) {
      EXPECT_FALSE(d.FieldByName("VALORPAGO").IsNull());
      EXPECT_FALSE(d.FieldByName("VALORDESCONTO").IsNull());
    }
  }
}

// No bills are inserted, so this also shows that the indexes are set on empty results. Models 2
// and 3 end up with NUMEROPARCELA added to the index their loading method leaves; model 1 keeps
// its index as loaded.
TEST_F(PegarParcelaTest, IndexAfterLoading) {
  struct {
    int modelo;
    const char* index;
  } cases[] = {
      {1, "CODIGOEMPRESA;CHAVEDUPLICATASai;NUMERODUPLICATASai;DATAVENCIMENTO"},
      {2, "CODIGOEMPRESA;CODIGOESTAB;CHAVEDUPLICATASai;NUMERODUPLICATASai;NUMEROPARCELA"},
      {3, "CODIGOEMPRESA;CODIGOPESSOA;CHAVEDUPLICATASai;NUMEROPARCELA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.modelo));
    auto instance = Run(c.modelo, "Sai", false);
    EXPECT_EQ(instance->curParcela->IndexFieldNames(), c.index);
    // The synthetic model is the one with a second dataset, the bill values. It holds one row per
    // bill, so its index has no installment number.
    if (c.modelo == 2) {
      EXPECT_EQ(instance->curValorDup->IndexFieldNames(),
                "CODIGOEMPRESA;CODIGOESTAB;CHAVEDUPLICATASai;NUMERODUPLICATASai");
    }
  }
}

TEST_F(PegarParcelaTest, AnEmptyResultKeepsItsFields) {
  // Models 1 and 2 accept "no date at all" here because their statements treat an unreadable date
  // as day 0, and with no rows the positioning step does not convert the date either.
  for (int modelo : {1, 2, 3}) {
    SCOPED_TRACE("model " + std::to_string(modelo));
    // The super-synthetic statement itself needs a final date; the others do not.
    auto instance = Run(modelo, "Sai", false, modelo == 3 ? "31/01/2024" : "no date at all");
    ASSERT_NE(instance->curParcela, nullptr);
    EXPECT_TRUE(instance->curParcela->IsEmpty());
    // The super-synthetic statement selects the same twelve columns as the others plus NOMEPESSOA,
    // hence 13.
    EXPECT_EQ(instance->curParcela->FieldCount(), modelo == 3 ? 13 : 12);
  }
}

// The final date is converted once, at the first row, before any row changes; with no rows
// it is not converted at all.
TEST(PosicionarNaDataFinal, AFinalDateThatIsNoDateFailsBeforeAnyRowChanges) {
  // This test has no fixture class behind it, so it sets the locale itself.
  SetUserLocale("pt_BR");
  TzkClientDataSet d;
  d.FieldDefs().Add("VALORPARCELA", TFieldType::ftFixed, 14, 2);
  d.FieldDefs().Add("DATAPGTO", TFieldType::ftDate);
  d.FieldDefs().Add("VALORDESCONTO", TFieldType::ftFixed, 14, 2);
  d.FieldDefs().Add("VALORPAGO", TFieldType::ftFixed, 14, 2);
  d.CreateDataSet();
  // February has no 31st day, so converting this text would throw; the call returning normally
  // shows that the conversion is not reached for an empty dataset.
  parcelas::PosicionarNaDataFinal(d, "31/02/2024");  // no rows: nothing read

  d.Append();
  d.FieldByName("VALORPARCELA").SetAsFloat(100.0);
  // The payment is dated after any day in January and has an amount, so a positioning that went
  // ahead with some fallback date could clear it. VALORDESCONTO is left empty on purpose: writing
  // 0 back to it would be visible as well.
  d.FieldByName("DATAPGTO").SetAsDateTime(EncodeDate(2024, 2, 5));
  d.FieldByName("VALORPAGO").SetAsFloat(60.0);
  d.Post();
  try {
    parcelas::PosicionarNaDataFinal(d, "31/02/2024");
    // Reaching this line means the call did not throw. Only EConvertError is caught, so an
    // exception of another type fails the test too.
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_THAT(e.Message(), HasSubstr("31/02/2024"));
  }
  d.First();
  // The paid amount is still 60 and the discount still null, so the row was not touched before the
  // conversion failed.
  EXPECT_EQ(d.FieldByName("VALORPAGO").AsFloat(), 60.0);
  EXPECT_TRUE(d.FieldByName("VALORDESCONTO").IsNull());
}

// The fold done the plain way, one keyed lookup per row, that DobrarPorDuplicata must agree
// with whatever the order of the walk.
void DobrarComBusca(TClientDataSet& parcelas, const std::string& tipo) {
  // The folded rows are collected in a second dataset with the same field definitions, which makes
  // it possible to copy a row field by field by position and to hand the data back at the end.
  TzkClientDataSet dobradas;
  dobradas.FieldDefs().Assign(parcelas.FieldDefs());
  dobradas.CreateDataSet();
  dobradas.SetIndexFieldNames("CODIGOEMPRESA;CODIGOESTAB;CHAVEDUPLICATA" + tipo +
                              ";CODIGOPESSOA;NUMERODUPLICATA" + tipo);
  // FindKey matches its values against the index fields in order, so this list has to follow the
  // order of the index set above. The pointers refer to the fields of parcelas and thus give the
  // values of whichever row the walk is on.
  std::vector<TField*> chave = {&parcelas.FieldByName("CODIGOEMPRESA"),
                                &parcelas.FieldByName("CODIGOESTAB"),
                                &parcelas.FieldByName("CHAVEDUPLICATA" + tipo),
                                &parcelas.FieldByName("CODIGOPESSOA"),
                                &parcelas.FieldByName("NUMERODUPLICATA" + tipo)};
  // Adds the amount of the current source row to the current folded row, which must already be in
  // edit mode.
  const auto somar = [&](const char* nome) {
    TField& destino = dobradas.FieldByName(nome);
    destino.SetAsFloat(destino.AsFloat() + parcelas.FieldByName(nome).AsFloat());
  };
  // Holds the installments whose value has been counted, across all bills, so the rows of one
  // installment need not follow one another.
  std::set<std::string> contadas;
  for (parcelas.First(); !parcelas.Eof(); parcelas.Next()) {
    std::vector<Variant> valores;
    std::string parcela;
    for (TField* campo : chave) {
      // The key is gathered in two forms: typed values to look up the bill, and text to recognise
      // the installment. The separator after each part keeps 1 and 12 apart from 11 and 2.
      valores.push_back(campo->AsVariant());
      parcela += campo->AsString() + '\x1F';
    }
    parcela += parcelas.FieldByName("NUMEROPARCELA").AsString();
    // The insertion reports true only the first time an installment is met. It has to happen for
    // the first row of a bill too, or a second payment row of that installment would add its value
    // again.
    const bool nova = contadas.insert(parcela).second;
    if (!dobradas.FindKey(valores)) {
      dobradas.Append();
      // The first row of a bill is copied whole, which already counts its installment value.
      // Columns that are not summed, such as the due date and the installment number, therefore
      // keep what the first row in the walk had.
      for (int i = 0; i < parcelas.FieldCount(); ++i)
        dobradas.Fields(i).SetAsVariant(parcelas.Fields(i).AsVariant());
    } else {
      dobradas.Edit();
      // An installment paid on several dates has several rows with the same value, so the value is
      // added once, while the paid and discount amounts belong to each row and are added every
      // time.
      if (nova) somar("VALORPARCELA");
      somar("VALORPAGO");
      somar("VALORDESCONTO");
    }
    // Ends both the append and the edit, so the row is stored before the next lookup searches for
    // it.
    dobradas.Post();
  }
  parcelas.SetData(dobradas.GetData());
}

// Every field of every row, in the dataset's order.
std::vector<std::string> AllFields(TClientDataSet& d) {
  // Nulls are written as "null", so a field left empty and one set to 0 or to an empty text do not
  // compare as equal.
  std::vector<std::string> rows;
  for (d.First(); !d.Eof(); d.Next()) {
    std::string row;
    for (int i = 0; i < d.FieldCount(); ++i)
      row += (d.Fields(i).IsNull() ? std::string("null") : d.Fields(i).AsString()) + "|";
    rows.push_back(row);
  }
  return rows;
}

// Random installment rows (few distinct keys, so that bills repeat, interleave and differ in
// one key field only; some amounts empty), folded under orders that group the bills fully,
// partly or not at all, with keys typed so that their texts tell values apart or not.
TEST(DobrarPorDuplicata, AgreesWithTheFoldByKeyedLookupUnderEveryOrder) {
  SetUserLocale("pt_BR");
  // The second order contains all five bill fields and the first lacks the person. Another names
  // the same field twice in different letter case, which checks that the index names are not
  // simply compared as written.
  const char* const indices[] = {
      "CODIGOEMPRESA;CODIGOESTAB;CHAVEDUPLICATASai;NUMERODUPLICATASai;NUMEROPARCELA",
      "CODIGOEMPRESA;CODIGOESTAB;CODIGOPESSOA;CHAVEDUPLICATASai;NUMERODUPLICATASai;NUMEROPARCELA",
      "CODIGOEMPRESA;CHAVEDUPLICATASai;NUMERODUPLICATASai;DATAVENCIMENTO;NUMEROPARCELA",
      "CODIGOEMPRESA;CODIGOPESSOA;CHAVEDUPLICATASai;NUMEROPARCELA",
      "codigoempresa;CODIGOEMPRESA;codigoestab",
      "NUMEROPARCELA;CODIGOEMPRESA",
      "",
  };
  // The fixed seed and the plain remainder in pick, instead of a library distribution, give the
  // same rows on every platform, so a failure can be repeated.
  std::mt19937 random(20261222);
  for (const TFieldType chaveTipo : {TFieldType::ftInteger, TFieldType::ftFloat}) {
    for (const char* indice : indices) {
      for (int rodada = 0; rodada < 6; ++rodada) {
        SCOPED_TRACE(std::string(indice) + (chaveTipo == TFieldType::ftFloat ? " (float key)" : ""));
        TzkClientDataSet a;
        a.FieldDefs().Add("CODIGOEMPRESA", TFieldType::ftInteger);
        a.FieldDefs().Add("CODIGOESTAB", TFieldType::ftInteger);
        a.FieldDefs().Add("NUMERODUPLICATASai", TFieldType::ftString, 25);
        a.FieldDefs().Add("NUMEROPARCELA", TFieldType::ftString, 3);
        a.FieldDefs().Add("DATAVENCIMENTO", TFieldType::ftDate);
        a.FieldDefs().Add("VALORPARCELA", TFieldType::ftFixed, 14, 2);
        a.FieldDefs().Add("CHAVEDUPLICATASai", chaveTipo);
        a.FieldDefs().Add("CODIGOPESSOA", TFieldType::ftInteger);
        a.FieldDefs().Add("VALORDESCONTO", TFieldType::ftFixed, 14, 2);
        // VALORPAGO is a plain float while the other amounts are fixed with two decimals, so the
        // fold is checked on both kinds of field.
        a.FieldDefs().Add("VALORPAGO", TFieldType::ftFloat);
        a.CreateDataSet();
        // Gives a number from 0 to n - 1, so pick(1) is always 0 and a condition such as pick(8)
        // is false about once in eight.
        const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        // With the float key, bills differ in the key alone, so that texts collide often.
        const int k = chaveTipo == TFieldType::ftFloat ? 1 : 2;
        const int linhas = 1 + pick(60);
        for (int r = 0; r < linhas; ++r) {
          a.Append();
          // With k = 1 the company, establishment and person are all 1 and the number is always
          // "B", leaving three possible bills. With k = 2 there are 2 x 2 x 2 x 2 x 3 = 48
          // combinations, so up to 60 rows repeat some bills and miss others.
          a.FieldByName("CODIGOEMPRESA").SetAsInteger(1 + pick(k));
          a.FieldByName("CODIGOESTAB").SetAsInteger(1 + pick(k));
          a.FieldByName("NUMERODUPLICATASai").SetAsString(pick(k) ? "A" : "B");
          a.FieldByName("NUMEROPARCELA").SetAsString(std::to_string(1 + pick(3)));
          a.FieldByName("DATAVENCIMENTO").SetAsDateTime(EncodeDate(2025, 1, 1 + pick(3)));
          // Skipping the assignment leaves the amount null, so sums that begin with or meet an
          // empty amount are covered as well.
          if (pick(8)) a.FieldByName("VALORPARCELA").SetAsFloat(pick(100000) / 100.0);
          if (chaveTipo == TFieldType::ftFloat) {
            // 0.1 + 0.2 and 0.3 differ, but not in their texts.
            const double chaves[] = {0.1 + 0.2, 0.3, 1.0};
            a.FieldByName("CHAVEDUPLICATASai").SetAsFloat(chaves[pick(3)]);
          } else {
            a.FieldByName("CHAVEDUPLICATASai").SetAsInteger(1 + pick(3));
          }
          a.FieldByName("CODIGOPESSOA").SetAsInteger(1 + pick(k));
          if (pick(6)) a.FieldByName("VALORDESCONTO").SetAsFloat(pick(1000) / 100.0);
          if (pick(6)) a.FieldByName("VALORPAGO").SetAsFloat(pick(5000) / 100.0);
          a.Post();
        }
        a.SetIndexFieldNames(indice);
        TzkClientDataSet b;
        // The copy must be taken before the fold, which changes its dataset in place. Both sets
        // get the same index so that both walks meet the same first row of each bill, the one
        // whose other columns survive.
        b.SetData(a.GetData());
        b.SetIndexFieldNames(indice);

        parcelas::DobrarPorDuplicata(a, "Sai");
        DobrarComBusca(b, "Sai");
        EXPECT_EQ(a.IndexFieldNames(), indice);
        EXPECT_EQ(AllFields(a), AllFields(b));
        // Clearing the index exposes the stored order of the rows, so the two folds must also
        // agree on the order in which bills were first met.
        a.SetIndexFieldNames("");
        b.SetIndexFieldNames("");
        EXPECT_EQ(AllFields(a), AllFields(b)) << "in order of arrival";
      }
    }
  }
}

// Rows of one installment that do not follow one another in the walk (two bills that differ
// only in the establishment, under an index without it) still count its value once.
TEST(DobrarPorDuplicata, InstallmentRowsNeedNotBeAdjacent) {
  SetUserLocale("pt_BR");
  TzkClientDataSet d;
  d.FieldDefs().Add("CODIGOEMPRESA", TFieldType::ftInteger);
  d.FieldDefs().Add("CODIGOESTAB", TFieldType::ftInteger);
  d.FieldDefs().Add("NUMERODUPLICATASai", TFieldType::ftString, 25);
  d.FieldDefs().Add("NUMEROPARCELA", TFieldType::ftString, 3);
  d.FieldDefs().Add("VALORPARCELA", TFieldType::ftFixed, 14, 2);
  d.FieldDefs().Add("CHAVEDUPLICATASai", TFieldType::ftInteger);
  d.FieldDefs().Add("CODIGOPESSOA", TFieldType::ftInteger);
  d.FieldDefs().Add("VALORDESCONTO", TFieldType::ftFixed, 14, 2);
  d.FieldDefs().Add("VALORPAGO", TFieldType::ftFixed, 14, 2);
  d.CreateDataSet();
  // The rows of the two establishments alternate and each establishment repeats its installment
  // value, as two payment dates of one installment would.
  struct Row {
    int estab;
    double valor, pago;
  } rows[] = {{1, 100.0, 10.0}, {2, 70.0, 5.0}, {1, 100.0, 20.0}, {2, 70.0, 1.0}};
  for (const Row& r : rows) {
    d.Append();
    d.FieldByName("CODIGOEMPRESA").SetAsInteger(1);
    d.FieldByName("CODIGOESTAB").SetAsInteger(r.estab);
    d.FieldByName("NUMERODUPLICATASai").SetAsString("N");
    d.FieldByName("NUMEROPARCELA").SetAsString("1");
    d.FieldByName("VALORPARCELA").SetAsFloat(r.valor);
    d.FieldByName("CHAVEDUPLICATASai").SetAsInteger(5);
    d.FieldByName("CODIGOPESSOA").SetAsInteger(3);
    d.FieldByName("VALORDESCONTO").SetAsFloat(0.0);
    d.FieldByName("VALORPAGO").SetAsFloat(r.pago);
    d.Post();
  }
  // Company, person, key and installment are equal in all four rows, so this index does not
  // separate the two bills.
  d.SetIndexFieldNames("CODIGOEMPRESA;CODIGOPESSOA;CHAVEDUPLICATASai;NUMEROPARCELA");

  parcelas::DobrarPorDuplicata(d, "Sai");

  EXPECT_EQ(d.IndexFieldNames(), "CODIGOEMPRESA;CODIGOPESSOA;CHAVEDUPLICATASai;NUMEROPARCELA");
  // The paid amounts add up to 10 + 20 = 30 and 5 + 1 = 6. A fold that remembered only the last
  // installment seen would add the values again and give 200 and 140 if the rows came in the order
  // they were added.
  EXPECT_THAT(Rows(d, "Sai"), UnorderedElementsAreArray({
                                  "1/1/5 p1 valor 100.00 pago 30.00 desconto 0.00",
                                  "1/2/5 p1 valor 70.00 pago 6.00 desconto 0.00",
                              }));
}

}  // namespace
}  // namespace zk
