// The fiscal document lookup: one dataset per run, made by the first lookup and re-run with
// new values by every later one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Locale.h"
#include "platform/Variant.h"
#include "report/zkFisORConferenciaDuplic.h"
#include "tests/report/ReportTestSupport.h"

namespace zk {
namespace {

using ::testing::ElementsAre;

const char* const kStatement =
    "select ESPECIENF ,NUMERONF ,SERIENF from LCTOFISSAI where CODIGOEMPRESA = :pCodigoEmpresa "
    "and CHAVELCTOFISSAI = :pChaveLcto ";

TEST(PegarDadosNota, OneDatasetServesEveryLookupOfTheRun) {
  // Needed before the lookups: the key "20,0" reads as 20 because this locale's decimal sign is
  // the comma.
  SetUserLocale("pt_BR");
  test::FixtureDb db;
  // The rows of company 0 make a text that counts as 0 show up as a document instead of blanks.
  // The last two keys are neighbours at 2 to the power 53: passing 9007199254740993 through a
  // double would round it to 9007199254740992 and fetch 666 instead of 777.
  db.Exec(
      "insert into LCTOFISSAI (CODIGOEMPRESA, CHAVELCTOFISSAI, ESPECIENF, NUMERONF, SERIENF) "
      "values (1, 10, 'NF', '123', '1'), (1, 20, 'NFe', '456', ''), (2, 10, 'CF', '9', 'U'), "
      "(0, 0, 'X', '0', 'Z'), (0, 10, 'Y', '1', 'W'), (1, 9007199254740992, 'NF', '666', ''), "
      "(1, 9007199254740993, 'NF', '777', '')");
  TzkReportDefinition definition = test::BillsDefinition();
  auto report = std::make_unique<TzkrwReport>(definition);
  auto instance = std::make_unique<TzkFisORConferenciaDuplic>(*report);

  struct Case {
    const char* name;
    const char* empresa;
    const char* chave;
    const char* document;
    // The bound values are checked as well, since the document alone cannot tell some cases apart:
    // "20,5" is bound as 20.5 and matches no row, so it gives the same two blanks as key 99, the
    // separators between three empty fields.
    Variant boundEmpresa;
    Variant boundChave;
  } cases[] = {
      {"first lookup", "1", "10", "NF 123 1", 1, 10},
      {"another key", "1", "20", "NFe 456 ", 1, 20},
      {"another company", "2", "10", "CF 9 U", 2, 10},
      {"a company of letters counts as 0", "abc", "10", "Y 1 W", 0, 10},
      {"an empty key counts as 0", "0", "", "X 0 Z", 0, 0},
      {"a key in the locale's decimal form", "1", "20,0", "NFe 456 ", 1, 20},
      {"a key that is no integer", "1", "20,5", "  ", 1, 20.5},
      {"no matching entry", "1", "99", "  ", 1, 99},
      {"a key past the doubles' exact integers", "1", "9007199254740993", "NF 777 ", 1,
       int64_t{9007199254740993}},
  };
  const TzkClientDataSet* dataset = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A recorder made for each case starts empty, so a count of one shows that the lookup ran its
    // statement once, the first call included.
    test::SqlRecorder sql;
    EXPECT_EQ(instance->PegarDadosNota(c.empresa, c.chave), c.document);
    ASSERT_NE(instance->curNota, nullptr);
    if (dataset == nullptr) dataset = instance->curNota.get();
    EXPECT_EQ(instance->curNota.get(), dataset);  // refreshed, never made again
    ASSERT_EQ(sql.Executions.size(), 1u);
    EXPECT_EQ(sql.Executions[0].Sql, kStatement);
    EXPECT_THAT(sql.Executions[0].Params, ElementsAre(c.boundEmpresa, c.boundChave));
  }
}

}  // namespace
}  // namespace zk
