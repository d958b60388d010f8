// The statements of the three models, compared whole and run on a SQLite database built from
// the schema file, so that a statement the engine rejects fails here too.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Locale.h"
#include "report/zkFisORConferenciaDuplic.h"
#include "tests/report/ReportTestSupport.h"

namespace zk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Statement texts with <t> for the direction and <pp>, <pg> for the person conditions of the
// installment and payment joins, which only "Ent" has.
const char* const kAnalitico =
    "select P.CODIGOEMPRESA ,P.CODIGOESTAB ,P.NUMERODUPLICATA<t> ,P.NUMEROPARCELA "
    ",P.DATAVENCIMENTO ,P.VALORPARCELA ,P.SITUACAO ,P.CHAVEDUPLICATA<t> ,D.CODIGOPESSOA "
    ",G.DATAPGTO ,cast(sum(G.VALORDESCONTO) as numeric(14,2)) VALORDESCONTO "
    ",cast(sum(G.VALORPAGO) as numeric(14,2)) VALORPAGO "
    "from DUPLICATA<t> D join DUPLICATA<t>PARCELA P on D.CODIGOEMPRESA = P.CODIGOEMPRESA "
    "and D.CODIGOESTAB = P.CODIGOESTAB <pp> and D.CHAVEDUPLICATA<t> = P.CHAVEDUPLICATA<t> "
    "left join DUPLICATA<t>PGTO G on P.CODIGOEMPRESA = G.CODIGOEMPRESA "
    "and P.CODIGOESTAB = G.CODIGOESTAB <pg> and P.CHAVEDUPLICATA<t> = G.CHAVEDUPLICATA<t> "
    "and P.NUMEROPARCELA = G.NUMEROPARCELA ";
// The synthetic installment statement ties the payment's establishment to the bill's.
const char* const kSintetico =
    "select P.CODIGOEMPRESA ,P.CODIGOESTAB ,P.NUMERODUPLICATA<t> ,P.NUMEROPARCELA "
    ",P.DATAVENCIMENTO ,P.VALORPARCELA ,P.SITUACAO ,P.CHAVEDUPLICATA<t> ,D.CODIGOPESSOA "
    ",G.DATAPGTO ,cast(sum(G.VALORDESCONTO) as numeric(14,2)) VALORDESCONTO "
    ",cast(sum(G.VALORPAGO) as numeric(14,2)) VALORPAGO "
    "from DUPLICATA<t> D join DUPLICATA<t>PARCELA P on D.CODIGOEMPRESA = P.CODIGOEMPRESA "
    "and D.CODIGOESTAB = P.CODIGOESTAB <pp> and D.CHAVEDUPLICATA<t> = P.CHAVEDUPLICATA<t> "
    "left join DUPLICATA<t>PGTO G on P.CODIGOEMPRESA = G.CODIGOEMPRESA "
    "and D.CODIGOESTAB = G.CODIGOESTAB <pg> and P.CHAVEDUPLICATA<t> = G.CHAVEDUPLICATA<t> "
    "and P.NUMEROPARCELA = G.NUMEROPARCELA ";
// Begins with a blank because a filter such as " where (P.CODIGOESTAB = 3)" ends without one; with
// no filter two blanks meet here, and the whole-text comparison counts them. The list repeats each
// selected column that is not a sum. G.DATAPGTO is among them, so payments of one installment on
// two dates come as two rows, while payments on one date are summed into one.
const char* const kGroupBy =
    " group by P.CODIGOEMPRESA ,P.CODIGOESTAB ,P.NUMERODUPLICATA<t> ,P.NUMEROPARCELA "
    ",P.DATAVENCIMENTO ,P.VALORPARCELA ,P.SITUACAO ,P.CHAVEDUPLICATA<t> ,D.CODIGOPESSOA "
    ",G.DATAPGTO ";
// <f> is the filter text.
const char* const kValores =
    "select D.CODIGOEMPRESA  , D.CODIGOESTAB  , D.CODIGOPESSOA  , D.CHAVEDUPLICATA<t> "
    ", D.NUMERODUPLICATA<t> ,cast(sum(P.VALORPARCELA) as numeric(14,2)) VALORDUPLICATA "
    "from DUPLICATA<t> D join DUPLICATA<t>PARCELA P on D.CODIGOEMPRESA = P.CODIGOEMPRESA "
    "and D.CODIGOESTAB = P.CODIGOESTAB <pp> and D.CHAVEDUPLICATA<t> = P.CHAVEDUPLICATA<t> <f>"
    " group by D.CODIGOEMPRESA  , D.CODIGOESTAB  , D.CODIGOPESSOA  , D.CHAVEDUPLICATA<t> "
    ", D.NUMERODUPLICATA<t>";
// PESSOA comes in through an inner join, so a bill whose person has no row there is missing from
// the result, while the left join keeps an installment without payments. The two blanks before
// "and P.NUMEROPARCELA" belong to the compared text.
const char* const kSuperSintetico =
    "select P.CODIGOEMPRESA ,P.CODIGOESTAB ,P.NUMERODUPLICATA<t> ,P.NUMEROPARCELA "
    ",P.DATAVENCIMENTO ,P.VALORPARCELA ,P.SITUACAO ,P.CHAVEDUPLICATA<t> ,D.CODIGOPESSOA "
    ",G.DATAPGTO ,cast(sum(G.VALORDESCONTO) as numeric(14,2)) VALORDESCONTO "
    ",cast(sum(G.VALORPAGO) as numeric(14,2)) VALORPAGO ,PE.NOMEPESSOA "
    "from DUPLICATA<t> D join DUPLICATA<t>PARCELA P on D.CODIGOEMPRESA = P.CODIGOEMPRESA "
    "and D.CODIGOESTAB = P.CODIGOESTAB <pp> and D.CHAVEDUPLICATA<t> = P.CHAVEDUPLICATA<t> "
    "left join DUPLICATA<t>PGTO G on P.CODIGOEMPRESA = G.CODIGOEMPRESA "
    "and P.CODIGOESTAB = G.CODIGOESTAB <pg> and P.CHAVEDUPLICATA<t> = G.CHAVEDUPLICATA<t>  "
    "and P.NUMEROPARCELA = G.NUMEROPARCELA join PESSOA PE on D.CODIGOPESSOA = PE.CODIGOPESSOA ";
// The columns of kGroupBy plus PE.NOMEPESSOA, which this model selects outside a sum and therefore
// has to group by.
const char* const kSuperGroupBy =
    " group by P.CODIGOEMPRESA ,P.CODIGOESTAB ,P.NUMERODUPLICATA<t> ,P.NUMEROPARCELA "
    ",P.DATAVENCIMENTO ,P.VALORPARCELA ,P.SITUACAO ,P.CHAVEDUPLICATA<t> ,D.CODIGOPESSOA "
    ",G.DATAPGTO ,PE.NOMEPESSOA ";

// Replaces in place, from left to right. The search resumes behind the inserted text, so a `to`
// that contains `from` is not replaced again and the loop ends. `from` must not be empty, because
// an empty text is found at every position.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Builds the expected text for one direction. "Sai" turns DUPLICATA<t>PARCELA into
// DUPLICATASaiPARCELA and empties the person conditions, leaving the blanks on both sides of them;
// "Ent" fills both in. `filtro` has an effect on kValores alone, the one text with <f>; for the
// others the tests put the filter between the joins and the group by themselves.
std::string Expand(const char* text, const std::string& tipo, const std::string& filtro = "") {
  std::string sql = text;
  const bool ent = tipo == "Ent";
  ReplaceAll(sql, "<pp>", ent ? " and D.CODIGOPESSOA = P.CODIGOPESSOA " : "");
  ReplaceAll(sql, "<pg>", ent ? " and P.CODIGOPESSOA = G.CODIGOPESSOA " : "");
  ReplaceAll(sql, "<f>", filtro);
  ReplaceAll(sql, "<t>", tipo);
  return sql;
}

// One run: `tipo` becomes both FTipo and the <t> of the expected text, `params` are the report
// parameters to set, and `filtro` is the filter they must produce, with the direction already
// written out. A parameter left out of `params` is not set at all, which is a different input from
// one set to blanks.
struct Case {
  const char* name;
  std::string tipo;
  std::map<std::string, std::string> params;
  std::string filtro;
};

// Members are destroyed in reverse order of declaration, so FInstance goes before the FReport it
// was built over, and the database goes last. Keep that order when adding members.
class QueriesTest : public ::testing::Test {
 protected:
  // Runs after FDb and FDefinition are built but before the test body, so the parameters are
  // converted under this locale. The cases write dates day first, 31/01/2024, and expect
  // 2024-01-31 in the statement.
  QueriesTest() { SetUserLocale("pt_BR"); }

  // A fresh instance over a report holding only the given parameters.
  std::unique_ptr<TzkFisORConferenciaDuplic> Prepare(const Case& c) {
    // A new report on each call, so no parameter of an earlier case is left over. The values are
    // set before the instance is constructed, the direction after that and before a load.
    FReport = std::make_unique<TzkrwReport>(FDefinition);
    for (const auto& [name, value] : c.params)
      FReport->GetParams().SetValues(name, value);
    auto instance = std::make_unique<TzkFisORConferenciaDuplic>(*FReport);
    instance->FTipo = c.tipo;
    return instance;
  }

  // Runs `load` on a fresh instance for the case, kept in FInstance, and gives the statements
  // that ran.
  std::vector<std::string> Run(const Case& c, void (TzkFisORConferenciaDuplic::*load)()) {
    // Stored before `load` runs: if `load` throws, nothing is returned, but the test can still
    // inspect the datasets of this instance. The recorder is created afterwards, so it holds only
    // what ran during `load`.
    FInstance = Prepare(c);
    test::SqlRecorder sql;
    ((*FInstance).*load)();
    return sql.Statements();
  }

  test::FixtureDb FDb;
  TzkReportDefinition FDefinition = test::BillsDefinition();
  std::unique_ptr<TzkrwReport> FReport;
  std::unique_ptr<TzkFisORConferenciaDuplic> FInstance;
};

// The period of the runs that need one.
const std::map<std::string, std::string> kPeriodo = {{"pDataInicial", "01/01/2024"},
                                                     {"pDataFinal", "31/01/2024"}};

// What decides is whether the text is empty, not whether it is blank: a lone " " counts as a
// filter already begun and gets " and ". The date conditions bring a leading blank of their own,
// which is why the expected filters further down read "and  D.DATALCTOFIS" with two blanks.
TEST_F(QueriesTest, MontarFiltroStartsTheWhereClauseOrAddsAnAnd) {
  // The report is stored in the fixture's member within the expression, so it outlives the local
  // instance that received a reference to it.
  auto instance = std::make_unique<TzkFisORConferenciaDuplic>(
      *(FReport = std::make_unique<TzkrwReport>(FDefinition)));
  struct {
    const char* before;
    const char* after;
  } cases[] = {{"", " where "}, {" ", "  and "}, {" where (A = 1)", " where (A = 1) and "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.before + "\"");
    std::string filtro = c.before;
    instance->MontarFiltro(filtro);
    EXPECT_EQ(filtro, c.after);
  }
}

// The conditions come in the order company, establishment, bill key, bill number, person, initial
// date, final date. The form of the value picks the operator: "1" gives =, "10..20" gives between
// and "1;2" gives in. Bill keys and numbers are quoted; company, establishment and person are not.
TEST_F(QueriesTest, AnalyticalStatement) {
  // Holds a tab besides the spaces, so stripping spaces alone would not be enough to make these
  // parameters count as absent.
  const std::string blank = " \t ";
  // A bill number that arrives quoted keeps its quotes and padding and is not quoted again, while
  // a bare 77 is quoted without padding. An unreadable date does not stop this model: 32/13/2024
  // becomes 1899-12-30, a lower limit that hardly excludes a bill.
  const Case cases[] = {
      {"nothing given", "Sai", {}, ""},
      {"only blanks given",
       "Sai",
       {{"pCodigoEmpresa", blank},
        {"pCodigoEstab", blank},
        {"pChaveDuplicataSai", blank},
        {"pNumeroDuplicataSai", blank},
        {"pCodigoPessoa", blank},
        {"pDataInicial", blank},
        {"pDataFinal", blank}},
       ""},
      {"only the establishment",
       "Sai",
       {{"pCodigoEstab", "3"}},
       " where (P.CODIGOESTAB = 3)"},
      {"company and final date",
       "Sai",
       {{"pCodigoEmpresa", "1"}, {"pDataFinal", "31/01/2024"}},
       " where (P.CODIGOEMPRESA = 1) and  D.DATALCTOFIS <= '2024-01-31'"},
      {"bill key before bill number",
       "Sai",
       {{"pNumeroDuplicataSai", "'                      123'"}, {"pChaveDuplicataSai", "10..20"}},
       " where (P.CHAVEDUPLICATASai between '10' and '20') and "
           "(P.NUMERODUPLICATASai = '                      123')"},
      {"the other direction's bill parameters are not read",
       "Sai",
       {{"pChaveDuplicataEnt", "5"}, {"pNumeroDuplicataEnt", "5"}},
       ""},
      {"every filter, incoming bills",
       "Ent",
       {{"pCodigoEmpresa", "1;2"},
        {"pCodigoEstab", "1"},
        {"pChaveDuplicataEnt", "5"},
        {"pNumeroDuplicataEnt", "77"},
        {"pCodigoPessoa", " 9 "},
        {"pDataInicial", "01/01/2024"},
        {"pDataFinal", "31/01/2024"}},
       " where (P.CODIGOEMPRESA in (1, 2)) and (P.CODIGOESTAB = 1)"
           " and (P.CHAVEDUPLICATAEnt = '5') and "
           "(P.NUMERODUPLICATAEnt = '77') and (D.CODIGOPESSOA = 9)"
           " and  D.DATALCTOFIS >= '2024-01-01' and  D.DATALCTOFIS <= '2024-01-31'"},
      {"an initial date that is no date counts as day 0",
       "Sai",
       {{"pDataInicial", "32/13/2024"}},
       " where  D.DATALCTOFIS >= '1899-12-30'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A single element also asserts that nothing else ran: this model gets its data with one
    // statement.
    EXPECT_THAT(Run(c, &TzkFisORConferenciaDuplic::CarregarAnalitico),
                ElementsAre(Expand(kAnalitico, c.tipo) + c.filtro + Expand(kGroupBy, c.tipo)));
    ASSERT_NE(FInstance->curParcela, nullptr);
  }
}

// Here the bill number precedes the bill key, the reverse of the analytical order. The
// installments are queried first and the bill values second, and both must carry the same filter,
// or lines and values would cover different bills. The unreadable final date "x" becomes day 0 and
// gives <= '1899-12-30'.
TEST_F(QueriesTest, SyntheticStatements) {
  const Case cases[] = {
      {"nothing given", "Sai", {{"pCodigoPessoa", "  "}}, ""},
      {"bill number before bill key",
       "Sai",
       {{"pNumeroDuplicataSai", "123"}, {"pChaveDuplicataSai", "10"}},
       " where (P.NUMERODUPLICATASai = '123') and "
           "(P.CHAVEDUPLICATASai = '10')"},
      {"company and final date",
       "Sai",
       {{"pCodigoEmpresa", "1"}, {"pDataFinal", "31/01/2024"}},
       " where (P.CODIGOEMPRESA = 1) and  D.DATALCTOFIS <= '2024-01-31'"},
      {"every filter, incoming bills",
       "Ent",
       {{"pCodigoEmpresa", "1"},
        {"pCodigoEstab", "1..3"},
        {"pChaveDuplicataEnt", "5"},
        {"pNumeroDuplicataEnt", "77"},
        {"pCodigoPessoa", "9"},
        {"pDataInicial", "01/01/2024"},
        {"pDataFinal", "x"}},
       " where (P.CODIGOEMPRESA = 1) and (P.CODIGOESTAB between 1 and 3)"
           " and (P.NUMERODUPLICATAEnt = '77') and "
           "(P.CHAVEDUPLICATAEnt = '5') and (D.CODIGOPESSOA = 9)"
           " and  D.DATALCTOFIS >= '2024-01-01' and  D.DATALCTOFIS <= '1899-12-30'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filter is concatenated for the first statement but passed through <f> for the second,
    // whose group by is part of the same text.
    EXPECT_THAT(Run(c, &TzkFisORConferenciaDuplic::CarregarSintetico),
                ElementsAre(Expand(kSintetico, c.tipo) + c.filtro + Expand(kGroupBy, c.tipo),
                            Expand(kValores, c.tipo, c.filtro)));
    ASSERT_NE(FInstance->curParcela, nullptr);
    ASSERT_NE(FInstance->curValorDup, nullptr);
  }
}

// Only the company condition precedes the period; establishment, person, bill number and bill key
// follow it. Without a company the period opens the clause itself, as " Where " with a capital;
// with one, " where (...) and " is already there. The establishment is tested on D, where the
// other two models use P.
TEST_F(QueriesTest, SuperSyntheticStatement) {
  const std::string period = "D.DATALCTOFIS between '2024-01-01' and '2024-01-31'";
  // insert() leaves an existing key alone, so a case that gave its own pDataInicial would keep it.
  auto with = [&](std::map<std::string, std::string> more) {
    more.insert(kPeriodo.begin(), kPeriodo.end());
    return more;
  };
  // The list "123;'45'" mixes a bare and a quoted number; both come out quoted and padded on the
  // left to one width, so 45 gets one blank more than 123.
  const Case cases[] = {
      {"nothing but the period", "Sai", with({{"pNumeroDuplicataSai", "   "}}), " Where " + period},
      {"only the company", "Sai", with({{"pCodigoEmpresa", "1"}}),
       " where (P.CODIGOEMPRESA = 1) and " + period},
      {"the establishment, on the bill, after the period", "Sai", with({{"pCodigoEstab", "3"}}),
       " Where " + period + " and (D.CODIGOESTAB = 3)"},
      {"the bill numbers from the editor, as the normalised list", "Sai",
       with({{"pNumeroDuplicataSai", "123;'45'"}, {"pCodigoPessoa", "\t"}}),
       " Where " + period +
           " and (P.NUMERODUPLICATASai in ('                      123', "
           "'                       45'))"},
      {"every filter, incoming bills", "Ent",
       with({{"pCodigoEmpresa", "1;2"},
             {"pCodigoEstab", "1"},
             {"pCodigoPessoa", "9"},
             {"pNumeroDuplicataEnt", "123;45"},
             {"pChaveDuplicataEnt", "5..8"}}),
       " where (P.CODIGOEMPRESA in (1, 2)) and " + period + " and "
           "(D.CODIGOESTAB = 1) and (D.CODIGOPESSOA = 9) and "
           "(P.NUMERODUPLICATAEnt in ('                      123', '                       45')) "
           "and (P.CHAVEDUPLICATAEnt between '5' and '8')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(
        Run(c, &TzkFisORConferenciaDuplic::CarregarSuperSintetico),
        ElementsAre(Expand(kSuperSintetico, c.tipo) + c.filtro + Expand(kSuperGroupBy, c.tipo)));
    ASSERT_NE(FInstance->curParcela, nullptr);
  }
}

// The other two models turn an unreadable date into day 0; this one raises EConvertError with the
// offending text, before a statement runs and with curParcela still null.
TEST_F(QueriesTest, SuperSyntheticPeriodMustBeDates) {
  auto instance =
      Prepare({"", "Sai", {{"pDataInicial", "32/13/2024"}, {"pDataFinal", "31/01/2024"}}, ""});
  // A recorder of its own instead of Run(), whose recorder is local and would take its statements
  // with it when the load throws.
  test::SqlRecorder sql;
  try {
    instance->CarregarSuperSintetico();
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_THAT(e.Message(), HasSubstr("32/13/2024"));
  }
  EXPECT_THAT(sql.Statements(), IsEmpty());
  EXPECT_EQ(instance->curParcela, nullptr);
}

// The person is part of the index for "Ent" in all models, and in model 3 for "Sai" too. Model 2
// is the one that also orders by establishment.
TEST_F(QueriesTest, ResultIndexes) {
  // The null entry fills position 0, so that `modelo` 1 to 3 can be used as the subscript
  // directly.
  void (TzkFisORConferenciaDuplic::*const loads[])() = {
      nullptr,
      &TzkFisORConferenciaDuplic::CarregarAnalitico,
      &TzkFisORConferenciaDuplic::CarregarSintetico,
      &TzkFisORConferenciaDuplic::CarregarSuperSintetico,
  };
  struct {
    int modelo;
    const char* tipo;
    const char* index;
  } cases[] = {
      {1, "Ent", "CODIGOEMPRESA;CODIGOPESSOA;CHAVEDUPLICATAEnt;NUMERODUPLICATAEnt;DATAVENCIMENTO"},
      {1, "Sai", "CODIGOEMPRESA;CHAVEDUPLICATASai;NUMERODUPLICATASai;DATAVENCIMENTO"},
      {2, "Ent", "CODIGOEMPRESA;CODIGOESTAB;CODIGOPESSOA;CHAVEDUPLICATAEnt;NUMERODUPLICATAEnt"},
      {2, "Sai", "CODIGOEMPRESA;CODIGOESTAB;CHAVEDUPLICATASai;NUMERODUPLICATASai"},
      {3, "Ent", "CODIGOEMPRESA;CODIGOPESSOA;CHAVEDUPLICATAEnt"},
      {3, "Sai", "CODIGOEMPRESA;CODIGOPESSOA;CHAVEDUPLICATASai"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.modelo) + " " + c.tipo);
    Run({"", c.tipo, kPeriodo, ""}, loads[c.modelo]);
    EXPECT_EQ(FInstance->curParcela->IndexFieldNames(), c.index);
    // The bill values must have the same index as the installments, field for field.
    if (c.modelo == 2) {
      EXPECT_EQ(FInstance->curValorDup->IndexFieldNames(), c.index);
    }
  }
}

TEST_F(QueriesTest, DatabaseErrorsPassOnAndLeaveTheDatasetsUnassigned) {
  test::FixtureDb noSchema(false);  // the default connection while it lives
  struct {
    const char* name;
    void (TzkFisORConferenciaDuplic::*load)();
  } cases[] = {
      {"analytical", &TzkFisORConferenciaDuplic::CarregarAnalitico},
      {"synthetic", &TzkFisORConferenciaDuplic::CarregarSintetico},
      {"super-synthetic", &TzkFisORConferenciaDuplic::CarregarSuperSintetico},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The period takes the super-synthetic load past its date conversion, so that the error
      // comes from the database and is not an EConvertError.
      Run({"", "Sai", kPeriodo, ""}, c.load);
      ADD_FAILURE() << "no exception";
    } catch (const EDatabaseError& e) {
      EXPECT_THAT(e.Message(), HasSubstr("no such table: DUPLICATASai"));
    }
    // Null rather than a half-loaded dataset: a failed statement must leave nothing assigned.
    EXPECT_EQ(FInstance->curParcela, nullptr);
    EXPECT_EQ(FInstance->curValorDup, nullptr);
  }
}

TEST_F(QueriesTest, SyntheticBillValuesFailingLeaveTheInstallmentsLoaded) {
  // Lets the first statement through to the fixture's database and fails the second, which is the
  // one for the bill values.
  test::FailingConnection failing(FDb.Connection(), 2);
  // Declared after `failing`, so the scope ends before the connection it points to is destroyed.
  test::DefaultConnectionScope scope(&failing);
  auto instance = Prepare({"", "Sai", {}, ""});
  try {
    instance->CarregarSintetico();
    ADD_FAILURE() << "no exception";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), test::FailingConnection::FailureMessage(2));
  }
  ASSERT_NE(instance->curParcela, nullptr);
  // The installments are already indexed when the second statement fails, so their index cannot
  // depend on the bill values being there.
  EXPECT_EQ(instance->curParcela->IndexFieldNames(),
            "CODIGOEMPRESA;CODIGOESTAB;CHAVEDUPLICATASai;NUMERODUPLICATASai");
  EXPECT_EQ(instance->curValorDup, nullptr);
}

}  // namespace
}  // namespace zk
