// The run sequence of the report class: the fields read from the parameters, the report
// object as the printout sees it and as the run leaves it, and the heading printed after
// section 1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/report/zkCabecalhoRelatorio.h"
#include "host/report/zkrwReport.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"
#include "report/zkFisORConferenciaDuplic.h"
#include "tests/report/ReportTestSupport.h"

namespace zk {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Which of the module's statements a text is, by the fragments only it holds.
std::string StatementKind(const std::string& sql) {
  if (sql.find("from EMPRESA") != std::string::npos) return "cabecalho";
  if (sql.find("from ESTAB") != std::string::npos) return "cabecalho";
  if (sql.find("from LCTOFISSAI") != std::string::npos) return "nota";
  if (sql.find("VALORDUPLICATA") != std::string::npos) return "valores";
  if (sql.find("join PESSOA PE") != std::string::npos) return "supersintetico";
  if (sql.find("and D.CODIGOESTAB = G.CODIGOESTAB") != std::string::npos) return "sintetico";
  if (sql.find("and P.CODIGOESTAB = G.CODIGOESTAB") != std::string::npos) return "analitico";
  return "outro";
}

// The kinds of the statements run, leaving out the report header's own lookups.
std::vector<std::string> StatementKinds(const test::SqlRecorder& sql) {
  std::vector<std::string> kinds;
  for (const std::string& s : sql.Statements()) {
    if (StatementKind(s) != "cabecalho") kinds.push_back(StatementKind(s));
  }
  return kinds;
}

class RunSequenceTest : public ::testing::Test {
 protected:
  RunSequenceTest() {
    SetUserLocale("pt_BR");
    test::OpenBills(*FReport, "Sai");
    TzkpqPowerParam& params = FReport->GetParams();
    params.SetValues("pTipo", "Sai");
    params.SetValues("pDataInicial", "01/01/2024");
    params.SetValues("pDataFinal", "31/12/2024");
  }

  std::unique_ptr<TzkFisORConferenciaDuplic> NewInstance() {
    return std::make_unique<TzkFisORConferenciaDuplic>(*FReport);
  }

  // The report object is back as the run found it.
  void ExpectReportRestored(const TzkFisORConferenciaDuplic& instance) {
    EXPECT_TRUE(FReport->GetSections(2).Enabled);
    EXPECT_TRUE(FReport->GetSections(3).Enabled);
    EXPECT_FALSE(FReport->OnAfterSection());
    EXPECT_EQ(instance.FCabecalho, nullptr);
    EXPECT_EQ(instance.curNota, nullptr);
  }

  TzkReportDefinition FDefinition = test::BillsDefinition();
  std::unique_ptr<TzkrwReport> FReport = std::make_unique<TzkrwReport>(FDefinition);
};

// What the printout finds when it runs its first statement.
struct DuringRun {
  bool Seen = false;
  bool Section2 = false;
  bool Section3 = false;
  bool Handler = false;
  bool Cabecalho = false;
};

TEST_F(RunSequenceTest, ParametersSetTheFieldsAndThePrintoutOfTheModel) {
  struct Case {
    const char* name;
    const char* modelo;
    const char* estab;
    const char* listar;
    const char* ordem;
    int fModelo;
    bool filialUnica;
    bool listarSaldoZero;
    int ordenar;
    std::vector<std::string> statements;
  } cases[] = {
      {"model empty", "", "", "", "", 1, false, false, 0, {"analitico"}},
      {"model letters, one establishment", "abc", "3", "1", "2", 1, true, true, 2, {"analitico"}},
      {"model 1, a list of establishments",
       "1",
       "1;2",
       "0",
       "1",
       1,
       false,
       false,
       1,
       {"analitico"}},
      {"model 2, establishment 0",
       "2",
       "0",
       "2",
       "x",
       2,
       false,
       false,
       0,
       {"sintetico", "valores"}},
      {"model 2, zero balances listed",
       "2",
       "",
       "1",
       "",
       2,
       false,
       true,
       0,
       {"sintetico", "valores"}},
      {"model 3, one establishment", "3", "3", "x", "2", 3, true, false, 2, {"supersintetico"}},
      {"model 3, a range of establishments",
       "3",
       "1..4",
       "",
       "",
       3,
       false,
       false,
       0,
       {"supersintetico"}},
      {"model 4 prints nothing", "4", "3", "1", "", 4, true, true, 0, {}},
  };
  test::FixtureDb db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TzkpqPowerParam& params = FReport->GetParams();
    params.SetValues("pModelo", c.modelo);
    params.SetValues("pCodigoEstab", c.estab);
    params.SetValues("pListarSaldoZero", c.listar);
    params.SetValues("oStep_1", c.ordem);
    auto instance = NewInstance();

    test::SqlRecorder sql;
    DuringRun during;
    sql.OnExecution = [&](const TzkSqlExecution&) {
      if (during.Seen) return;
      during = {true, FReport->GetSections(2).Enabled, FReport->GetSections(3).Enabled,
                static_cast<bool>(FReport->OnAfterSection()), instance->FCabecalho != nullptr};
    };
    instance->ImprimirInterno();

    EXPECT_EQ(instance->FModelo, c.fModelo);
    EXPECT_EQ(instance->FTipo, "Sai");
    EXPECT_EQ(instance->FFilialUnica, c.filialUnica);
    EXPECT_EQ(instance->FListarSaldoZero, c.listarSaldoZero);
    EXPECT_EQ(instance->FOrdenar, c.ordenar);
    EXPECT_THAT(StatementKinds(sql), ElementsAreArray(c.statements));
    if (!c.statements.empty()) {
      ASSERT_TRUE(during.Seen);
      EXPECT_EQ(during.Section2, !c.filialUnica);
      EXPECT_EQ(during.Section3, !c.filialUnica);
      EXPECT_TRUE(during.Handler);
      EXPECT_TRUE(during.Cabecalho);
    }
    ExpectReportRestored(*instance);
  }
}

// Section 1 is followed by the report header, the model's heading (12 analytical, 20
// super-synthetic, 14 for every other model) and the column heading 13; the handler prints
// nothing after any other section, also those it prints itself.
TEST_F(RunSequenceTest, SectionOneIsFollowedByTheHeaderAndTheModelsHeading) {
  // What the header object prints on a page of its own, after the framework's section 1.
  std::vector<int> header;
  {
    auto report = std::make_unique<TzkrwReport>(FDefinition);
    test::PrintRecorder printed(*report);
    auto cabecalho = std::make_unique<TzkCabecalhoRelatorio>(
        *report, false, false, false, false, false, VarArrayOf({16, 16}), 17, 1, 1, "", "", false);
    cabecalho->ImpressaoCabecalho();
    ASSERT_GE(printed.Sections.size(), 2u);
    ASSERT_EQ(printed.Sections.front(), 1);
    header.assign(printed.Sections.begin() + 1, printed.Sections.end());
  }

  struct Case {
    int modelo;
    int heading;
  } cases[] = {{1, 12}, {2, 14}, {3, 20}, {0, 14}, {4, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.modelo));
    auto report = std::make_unique<TzkrwReport>(FDefinition);
    auto instance = std::make_unique<TzkFisORConferenciaDuplic>(*report);
    instance->FModelo = c.modelo;
    instance->FCabecalho = std::make_unique<TzkCabecalhoRelatorio>(
        *report, false, false, false, false, false, VarArrayOf({16, 16}), 17, 1, 1, "", "", false);
    TzkFisORConferenciaDuplic* handler = instance.get();
    report->SetOnAfterSection(
        [handler](TzkObject* sender, int section) { handler->DoAfterSection(sender, section); });
    test::PrintRecorder printed(*report);

    report->RepPrintSection(10);  // the first section of a page: the framework prints 1 first

    std::vector<int> expected = {1};
    expected.insert(expected.end(), header.begin(), header.end());
    expected.insert(expected.end(), {c.heading, 13, 10});
    EXPECT_THAT(printed.Sections, ElementsAreArray(expected));

    printed.Sections.clear();
    for (int section : {0, 2, 10, 12, 13, 14, 20, -1})
      instance->DoAfterSection(nullptr, section);
    EXPECT_THAT(printed.Sections, IsEmpty());
    report->SetOnAfterSection(nullptr);
  }
}

// The direction becomes part of table and column names: anything but letters and digits is
// refused before the report object is touched or a statement runs.
TEST_F(RunSequenceTest, DirectionMustBeLettersAndDigits) {
  test::FixtureDb db;
  FReport->GetParams().SetValues("pModelo", "1");
  FReport->GetSections(2).Enabled = false;
  for (const char* tipo :
       {"Sai'", "Sai D", "Sai;drop table PESSOA", "", " Sai", "Saí", "Sai--", "S\"ai"}) {
    SCOPED_TRACE(std::string("pTipo \"") + tipo + "\"");
    FReport->GetParams().SetValues("pTipo", tipo);
    auto instance = NewInstance();
    test::SqlRecorder sql;
    test::PrintRecorder printed(*FReport);
    try {
      instance->ImprimirInterno();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(typeid(e), typeid(Exception));
      EXPECT_EQ(e.Message(), std::string("Direção inválida em \"pTipo\": \"") + tipo +
                                 "\" (use letras e dígitos, como \"Ent\" ou \"Sai\")");
    }
    EXPECT_THAT(sql.Statements(), IsEmpty());
    EXPECT_THAT(printed.Sections, IsEmpty());
    EXPECT_FALSE(FReport->GetSections(2).Enabled);  // untouched
    EXPECT_FALSE(FReport->OnAfterSection());
    EXPECT_EQ(instance->FCabecalho, nullptr);
  }

  FReport->GetParams().SetValues("pModelo", "4");
  for (const char* tipo : {"Ent", "Sai", "X1", "sai"}) {
    SCOPED_TRACE(tipo);
    FReport->GetParams().SetValues("pTipo", tipo);
    auto instance = NewInstance();
    instance->ImprimirInterno();
    EXPECT_EQ(instance->FTipo, tipo);
  }
}

// Whichever statement of the run fails, the error reaches the caller unchanged and the report
// object is restored: header freed, handler removed, sections 2 and 3 enabled, the document
// lookup released (also when it was made before the failure).
TEST_F(RunSequenceTest, AFailingStatementStillRestoresTheReport) {
  test::FixtureDb db;
  for (int chave : {1, 2}) {
    test::Bill bill;
    bill.Chave = chave;
    bill.Numero = std::string(24, ' ') + std::to_string(chave);
    bill.Pessoa = chave;  // two persons: two lines of the super-synthetic model too
    bill.ChaveLcto = 100 + chave;
    test::InsertBill(db, "Sai", bill);
    test::InsertParcela(db, "Sai", bill, "1", "2024-02-10", 50.0, 1);
    test::InsertPessoa(db, chave, "Pessoa " + std::to_string(chave));
    test::AppendBill(*FReport, "Sai", bill, "Pessoa " + std::to_string(chave));
  }
  db.Exec(
      "insert into LCTOFISSAI (CODIGOEMPRESA, CHAVELCTOFISSAI, ESPECIENF, NUMERONF, SERIENF) "
      "values (1, 101, 'NF', '1', 'A'), (1, 102, 'NF', '2', 'A')");
  FReport->GetParams().SetValues("pCodigoEstab", "1");  // sections 2 and 3 off during the run

  for (const char* modelo : {"1", "2", "3"}) {
    SCOPED_TRACE("model " + std::string(modelo));
    FReport->GetParams().SetValues("pModelo", modelo);
    int failures = 0;
    bool notaMadeBeforeAFailure = false;
    for (int k = 1;; ++k) {
      SCOPED_TRACE("failing execution " + std::to_string(k));
      test::FailingConnection failing(db.Connection(), k);
      test::DefaultConnectionScope scope(&failing);
      auto instance = NewInstance();
      bool notaMade = false;
      failing.BeforeFailure = [&] { notaMade = instance->curNota != nullptr; };
      try {
        instance->ImprimirInterno();
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), test::FailingConnection::FailureMessage(k));
        ++failures;
        notaMadeBeforeAFailure |= notaMade;
        ExpectReportRestored(*instance);
        continue;
      }
      ExpectReportRestored(*instance);
      EXPECT_EQ(failing.Executions(), k - 1);  // the run ended before execution k
      break;
    }
    EXPECT_GE(failures, 2);
    EXPECT_TRUE(notaMadeBeforeAFailure);
  }
}

}  // namespace
}  // namespace zk
