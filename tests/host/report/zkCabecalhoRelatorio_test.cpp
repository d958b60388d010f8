/*
 * Tests the report header that names the company, its establishments and the period. The fixture
 * builds a database file per test, makes it the default connection and records the SQL run from
 * then on. A test makes a header over the shared report, calls Executar with a company code to
 * look up the names, then ImpressaoCabecalho to fill in the report's parameters and print. Results
 * are read from those parameters, from the recorder's log or from the recorded SQL. The default
 * connection and the SQL observer are process-wide, so TearDown has to reset them.
 */
#include "host/report/zkCabecalhoRelatorio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/data/Connection.h"
#include "host/data/zkFilter.h"
#include "platform/Locale.h"
#include "tests/host/report/Recorder.h"

namespace zk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Item;
using testing::Recorder;
using testing::Section;
using ::testing::StartsWith;

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A small database with the project's schema: two companies, three establishments of the
// first and one of the second. The header reads it through the default connection.
class ReportHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserLocale("pt_BR");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path = std::filesystem::path(::testing::TempDir()) /
           (std::string("header_") + test->name() + ".db");
    // A file left by an interrupted run would still hold the rows inserted below.
    std::filesystem::remove(path);
    connection = OpenConnection(path.string(), TzkOpenOptions{false, true, {}});
    connection->ExecuteScript(
        ReadFile(std::filesystem::path(ZK_SOURCE_DIR) / "reports/schema.sql"));
    connection->ExecuteScript(
        "insert into EMPRESA values (1, 'Comércio Alfa'), (2, 'Beta');"
        "insert into ESTAB values (1, 1, 'Matriz'), (1, 2, 'Filial Norte'), (1, 3, 'Filial Sul'),"
        " (2, 1, 'Única');");
    SetDefaultConnection(connection.get());
    // Set after the schema and the rows are in place, so `executed` starts empty and counts just
    // the header's own lookups. The lambda holds `this`, so it must be removed before the fixture
    // goes away.
    SetSqlObserver([this](const TzkSqlExecution& e) { executed.push_back(e); });

    def.Params = {{"pDataInicial", "", "01/01/2026", {}}, {"pDataFinal", "", "31/01/2026", {}}};
    def.Sections[1] = Section(1, 1);
    def.Sections[16] = Section(16, 2,
                               {Item(TzkItemKind::Param, "hEmpresa", "Empresa: "),
                                Item(TzkItemKind::Param, "hEstab", "Estab.: ")});
    def.Sections[17] = Section(17, 1, {Item(TzkItemKind::Param, "hPeriodo")});
    def.Sections[5] = Section(5, 1);
    report = std::make_unique<TzkrwReport>(def);
    report->AddObserver(rec);
  }

  void TearDown() override {
    SetSqlObserver({});
    // Cleared before the connection is destroyed, or the default would point to a dead object. The
    // file goes last, since Windows refuses to delete a database that is still open.
    SetDefaultConnection(nullptr);
    connection.reset();
    std::filesystem::remove(path);
  }

  // The header as the report class makes it.
  std::unique_ptr<TzkCabecalhoRelatorio> MakeHeader(const std::string& establishments) {
    return std::make_unique<TzkCabecalhoRelatorio>(*report, false, false, false, false, false,
                                                   VarArrayOf({16, 16}), 17, 1, 1, establishments,
                                                   "", false);
  }

  std::string Param(const char* name) { return report->GetParams().GetValues(name); }

  std::filesystem::path path;
  std::unique_ptr<TzkConnection> connection;
  std::vector<TzkSqlExecution> executed;
  TzkReportDefinition def;
  std::unique_ptr<TzkrwReport> report;
  Recorder rec;
};

TEST_F(ReportHeader, PrintsTheCompanyBlockOnceThenThePeriodUnderThePageHeading) {
  auto header = MakeHeader(" 1;3 ");
  // Printing the header from the handler of section 1 places it right under that section. The test
  // on the number matters because the sections the header prints raise the same event.
  report->SetOnAfterSection([&](TzkObject*, int section) {
    if (section == 1) header->ImpressaoCabecalho();
  });
  header->Executar(1);
  report->RepPrintSection(5);
  EXPECT_THAT(rec.Log, ElementsAre("+p1", "s1@1:0", "s16@1:1", "s17@1:3", "s5@1:4"));
  EXPECT_THAT(rec.TextsOf(16),
              ElementsAre("Empresa: 1 - Comércio Alfa", "Estab.: 1 - Matriz, 3 - Filial Sul"));
  EXPECT_THAT(rec.TextsOf(17), ElementsAre("01/01/2026 a 31/01/2026"));
}

TEST_F(ReportHeader, EstablishmentTextNamesTheChosenEstablishmentsOfTheCompany) {
  struct Case {
    const char* name;
    const char* establishments;
    int company;
    // Codes are looked up within the company: "1;2;3" for company 2 finds just its establishment
    // 1. When no code matches, the text typed by the user is shown as it is.
    const char* expected;
  } cases[] = {
      {"blank means all", "   ", 1, "Todos"},
      {"one code", "2", 1, "2 - Filial Norte"},
      {"list in code order", "3;1", 1, "1 - Matriz, 3 - Filial Sul"},
      {"range", "2..3", 1, "2 - Filial Norte, 3 - Filial Sul"},
      {"other company", "1;2;3", 2, "1 - Única"},
      {"no such code", "7;8", 1, "7;8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = MakeHeader(c.establishments);
    header->Executar(c.company);
    header->ImpressaoCabecalho();
    EXPECT_EQ(Param("hEstab"), c.expected);
  }
}

TEST_F(ReportHeader, LooksEachCompanyUpOnceWithItsCodeBound) {
  auto header = MakeHeader("1");
  header->Executar(1);
  // Must stop the test on a mismatch, as the next lines index into the vector. The first statement
  // looks up the company, the second its establishments.
  ASSERT_EQ(executed.size(), 2u);
  EXPECT_EQ(executed[0].Sql, "select NOMEEMPRESA from EMPRESA where CODIGOEMPRESA = :pEmpresa");
  ASSERT_EQ(executed[0].Params.size(), 1u);
  EXPECT_EQ(executed[0].Params[0].AsInteger(), 1);

  header->Executar(1);
  header->Executar(2);
  EXPECT_EQ(executed.size(), 4u) << "company 1 again runs nothing; company 2 its two lookups";
  header->ImpressaoCabecalho();
  EXPECT_EQ(Param("hEmpresa"), "2 - Beta");

  // Going back to company 1 leaves the count at 4, so the names are kept per company and not just
  // for the latest one. The print in between ran no SQL either.
  header->Executar(1);
  EXPECT_EQ(executed.size(), 4u);
  header->ImpressaoCabecalho();
  EXPECT_EQ(Param("hEmpresa"), "1 - Comércio Alfa");
  EXPECT_EQ(Param("hEstab"), "1 - Matriz");
  EXPECT_EQ(Param("hPeriodo"), "01/01/2026 a 31/01/2026");
}

// Printing before Executar leaves the company text empty, while an unknown company prints its code
// with an empty name, "9 - ". Neither case throws.
TEST_F(ReportHeader, CompanyMissingOrNotYetPrepared) {
  auto header = MakeHeader("");
  header->ImpressaoCabecalho();
  EXPECT_EQ(Param("hEmpresa"), "");
  EXPECT_EQ(Param("hEstab"), "Todos");

  header->Executar(9);
  header->ImpressaoCabecalho();
  EXPECT_EQ(Param("hEmpresa"), "9 - ");
  EXPECT_EQ(Param("hEstab"), "Todos");
}

TEST_F(ReportHeader, EstablishmentTextThatIsNoListOfCodesIsRefused) {
  struct Case {
    const char* text;
    const char* item;  // the offending item, as the message quotes it
  } cases[] = {{"1 or 1=1", "\"1 or 1=1\""}, {"1;2); drop table ESTAB; --", "\"2)\""}};
  // The text is split at semicolons before its items are checked, so the second case is refused at
  // its second item, "2)".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto header = MakeHeader(c.text);
    try {
      header->Executar(1);
      // ADD_FAILURE lets the loop go on to the next case, where FAIL would return from the test.
      ADD_FAILURE() << "no exception";
    } catch (const EFilterError& e) {
      EXPECT_THAT(e.Message(), StartsWith("Filtro inválido em CODIGOESTAB: "));
      EXPECT_THAT(e.Message(), HasSubstr(c.item));
    }
  }
  // Nothing was changed: the establishments are all still there.
  auto header = MakeHeader("1..3");
  header->Executar(1);
  header->ImpressaoCabecalho();
  EXPECT_EQ(Param("hEstab"), "1 - Matriz, 2 - Filial Norte, 3 - Filial Sul");
}

}  // namespace
}  // namespace zk
