/*
 * Runs the real report class against a small database and turns what it prints into lines of text
 * that tests can compare. Run builds a report from a uniform definition, loads the bills with a
 * query standing in for the host's, attaches the trace observer and starts the printout. The
 * observer reads the report parameters at the moment each section is printed, so a line shows what
 * the page would get. RunCases repeats this per case on freshly stored bills, while companies,
 * persons and fiscal documents come from SetUp.
 */
#include "tests/report/print/PrintFixture.h"

#include <gmock/gmock.h>

#include <set>

#include "host/data/zkFilter.h"
#include "host/data/zkSQL.h"
#include "host/data/zkUtils.h"
#include "host/report/zkReportDefinition.h"
#include "host/report/zkrwBaseDll.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/SysUtils.h"
#include "report/zkFisORConferenciaDuplic.h"
#include "tests/report/ReportTestSupport.h"

namespace zk::test {

namespace {

// Sections printed by the run sequence and the header object, not by the printouts.
const std::set<int> kHeadingSections = {1, 2, 12, 13, 14, 16, 17, 20};

// Empty parameters keep their place between the bars, so a total without due date and situation
// reads "Total||150,00|60,00|0,00|90,00|".
std::string Join(const TzkpqPowerParam& params, int last) {
  std::string text;
  for (int n = 1; n <= last; ++n) {
    if (n > 1) text += '|';
    text += params.GetValues("R" + std::to_string(n));
  }
  return text;
}

// Every section shows R1 to R8, pNF, pDuplicata and the label etiPessoa; the parameters are
// those of kReportParams.
TzkReportDefinition MakeDefinition() {
  TzkReportDefinition def;
  def.Name = "print-test";
  def.Page.Lines = 100000;  // no page ends but those the printouts ask for
  for (const char* name : kReportParams) {
    def.Params.push_back(TzkParamDef{name, name, "", {}});
  }
  def.Labels.push_back(TzkLabelDef{"etiPessoa", false});
  // All sections get the same items, so a test does not depend on the layout of a real report,
  // only on the section numbers and the parameter values.
  for (int number = 1; number <= 21; ++number) {
    TzkSectionDef section;
    section.Number = number;
    int column = 0;
    for (const char* name : {"R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "pNF", "pDuplicata"}) {
      TzkItemDef item;
      item.Kind = TzkItemKind::Param;
      item.Name = name;
      item.Column = column;
      item.Width = 12;
      // Items are 12 wide and start 13 apart, which keeps one blank column between neighbours.
      column += 13;
      section.Items.push_back(item);
    }
    TzkItemDef label;
    label.Kind = TzkItemKind::Label;
    label.Name = "etiPessoa";
    label.Text = "Pessoa";
    label.Line = 0;
    label.Column = column;
    section.Items.push_back(label);
    def.Sections[number] = section;
  }
  return def;
}

// The host's bills query: one row per bill of the direction, filtered like the module's
// queries, ordered by company, establishment, bill number and bill key.
std::string BillsQuery(const TParams& p) {
  // The direction, "Sai" or "Ent", is part of the table and column names. The bill key is given a
  // name without it, while number and series keep the suffix. The left join keeps a bill whose
  // person is not registered.
  const std::string t = p.at("pTipo");
  std::string sql = "select D.CODIGOEMPRESA, D.CODIGOESTAB, D.CODIGOPESSOA, D.CHAVEDUPLICATA" + t +
                    " CHAVEDUPLICATA, D.NUMERODUPLICATA" + t + ", D.SERIEDUPLICATA" + t +
                    ", D.CHAVELCTOFIS" + (t == "Ent" ? "ENT" : "SAI") +
                    ", PE.NOMEPESSOA, D.DATALCTOFIS from DUPLICATA" + t +
                    " D left join PESSOA PE on PE.CODIGOPESSOA = D.CODIGOPESSOA";
  std::vector<std::string> conditions;
  auto range = [&](const std::string& param, const std::string& column,
                   TzkpqTypeInclusionExV kind) {
    const std::string value = p.count(param) ? p.at(param) : std::string();
    // A blank or absent filter adds no condition, so by default all companies, establishments and
    // persons are selected.
    if (!Trim(value).empty())
      conditions.push_back(FilterInterval({column}, value, {kind}, false, 3));
  };
  range("pCodigoEmpresa", "D.CODIGOEMPRESA", TzkpqTypeInclusionExV::tieNumeric);
  range("pCodigoEstab", "D.CODIGOESTAB", TzkpqTypeInclusionExV::tieNumeric);
  range("pCodigoPessoa", "D.CODIGOPESSOA", TzkpqTypeInclusionExV::tieNumeric);
  range("pChaveDuplicata" + t, "D.CHAVEDUPLICATA" + t, TzkpqTypeInclusionExV::tieText);
  range("pNumeroDuplicata" + t, "D.NUMERODUPLICATA" + t, TzkpqTypeInclusionExV::tieText);
  // Both ends of the period are included. These two conditions are always added, so the list is
  // never empty; a missing date parameter makes at() throw.
  conditions.push_back("D.DATALCTOFIS >= " +
                       ValorParaSQL(Variant(StrToDate(p.at("pDataInicial")))));
  conditions.push_back("D.DATALCTOFIS <= " + ValorParaSQL(Variant(StrToDate(p.at("pDataFinal")))));
  for (size_t i = 0; i < conditions.size(); ++i)
    sql += (i == 0 ? " where " : " and ") + conditions[i];
  // The printouts detect company and establishment changes from one row to the next, so rows of a
  // group must be adjacent. Bill numbers are text, and the left padding done by AddBill makes "9"
  // sort before "10".
  sql +=
      " order by D.CODIGOEMPRESA, D.CODIGOESTAB, D.NUMERODUPLICATA" + t + ", D.CHAVEDUPLICATA" + t;
  return sql;
}

// Zero means that the bill has no fiscal entry, which the table stores as null.
Variant KeyOrNull(int key) {
  return key == 0 ? Variant::Null() : Variant(key);
}

}  // namespace

// Sections without a case of their own, such as 3, 9 and 11, are recorded by number alone.
// Parameters have to be read here, during the callback, because the next bill overwrites them.
void TTraceObserver::SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& s) {
  if (kHeadingSections.count(s.Section) != 0) return;
  const TzkpqPowerParam& params = report.GetParams();
  std::string line = std::to_string(s.Section);
  switch (s.Section) {
    case 8:
      line += " " + params.GetValues("pDuplicata") + " nf=" + params.GetValues("pNF");
      break;
    case 10:
    case 18:
      line += " " + Join(params, 7);
      break;
    case 15:
    case 19:
    case 21:
      line += " " + Join(params, 8);
      break;
    default:
      break;
  }
  // The label is report state and not part of the section, so if it stays active "eti" shows up on
  // the following lines too.
  for (const auto& label : report.Labels()) {
    if (label->Name() == "etiPessoa" && label->Active) line += " eti";
  }
  Lines.push_back(line);
  // The line is stored before the exception, so a failing run still shows the section it stopped
  // at. The counter moves only for the chosen section: with {10, 2}, sections 8 and 9 leave it at
  // 0, the first section 10 makes it 1 and the second raises.
  if (s.Section == FFailSection && ++FSeen == FFailOccurrence) {
    throw Exception("falha simulada na seção " + std::to_string(s.Section));
  }
}

PrintTest::PrintTest() = default;
PrintTest::~PrintTest() = default;

void PrintTest::SetUp() {
  // Set before anything is printed or parsed, since the expected texts use decimal commas and the
  // period is given as day/month/year.
  SetUserLocale("pt_BR");
  FDb = std::make_unique<FixtureDb>();

  for (int company : {1, 2}) {
    Exec("insert into EMPRESA (CODIGOEMPRESA, NOMEEMPRESA) values (:c, :n)",
         {company, company == 1 ? "Alfa Ltda" : "Beta SA"});
    for (int estab : {1, 2}) {
      Exec("insert into ESTAB (CODIGOEMPRESA, CODIGOESTAB, NOMEESTAB) values (:c, :e, :n)",
           {company, estab, "Filial " + std::to_string(estab)});
    }
  }
  for (auto [code, name] : {std::pair{10, "Ana"}, {20, "Bruno"}, {30, "Zeca"}, {40, "Álvaro"}}) {
    Exec("insert into PESSOA (CODIGOPESSOA, NOMEPESSOA) values (:c, :n)", {code, name});
  }
  // Documents are found by company and key: 500 and 501 exist in company 1, 600 in company 2. A
  // bill that is to show a document needs one of these pairs.
  const char* nota =
      "insert into LCTOFISSAI (CODIGOEMPRESA, CHAVELCTOFISSAI, ESPECIENF, NUMERONF, SERIENF) "
      "values (:c, :k, :e, :n, :s)";
  Exec(nota, {1, 500, "NFE", "4567", "1"});
  Exec(nota, {1, 501, "NFE", "4568", "1"});
  Exec(nota, {2, 600, "NFS", "10", ""});
}

void PrintTest::TearDown() {
  FDb.reset();
}

void PrintTest::Exec(const std::string& sql, const std::vector<Variant>& values) {
  FDb->Exec(sql, values);
}

void PrintTest::ClearBills() {
  for (const char* t : {"Sai", "Ent"}) {
    // Payments and installments go before the bills they belong to. Companies, persons and fiscal
    // documents stay for the next case.
    for (const char* suffix : {"PGTO", "PARCELA", ""}) {
      Exec(std::string("delete from DUPLICATA") + t + suffix);
    }
  }
}

std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A run that fails ends the whole function through ASSERT_FALSE, so the cases after it are not
// run.
void PrintTest::RunCases(const std::string& model, const std::vector<TCase>& cases) {
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearBills();
    for (const TBill& bill : c.Bills)
      AddBill(c.Direction, bill);
    TParams params = c.Params;
    // Direction and model are set after copying the case's parameters and win over entries of the
    // same name.
    params["pTipo"] = c.Direction;
    params["pModelo"] = model;
    const TRun run = Run(params);
    ASSERT_FALSE(run.Error.has_value()) << *run.Error;
    EXPECT_THAT(run.Lines, ::testing::ElementsAreArray(c.Expected));
    EXPECT_TRUE(run.DatasetsReleased);
    // An empty list means that progress is not checked, so a test expecting no progress has to
    // call Run itself.
    if (!c.Progress.empty()) {
      EXPECT_EQ(run.Progress, c.Progress);
    }
  }
}

// Stores the bill, its installments and its payments. Incoming bills repeat the person in both
// child tables, because there the same key may be used by bills of different persons.
void PrintTest::AddBill(const std::string& t, const TBill& bill) {
  const bool ent = t == "Ent";
  // Padded to 25 characters on the left, and the same padded text goes into the installment rows,
  // so the two match.
  const std::string number = PreencherEsquerda(bill.Number, 25, ' ');
  Exec("insert into DUPLICATA" + t + " (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATA" + t +
           ", NUMERODUPLICATA" + t + ", SERIEDUPLICATA" + t +
           ", CODIGOPESSOA, DATALCTOFIS, CHAVELCTOFIS" + (ent ? "ENT" : "SAI") +
           ") values (:c, :e, :k, :n, :s, :p, :d, :f)",
       {bill.Company, bill.Estab, bill.Key, number, bill.Series, bill.Person, bill.Date,
        KeyOrNull(bill.FiscalEntry)});
  for (const TInstallment& i : bill.Installments) {
    std::vector<Variant> values = {bill.Company, bill.Estab, bill.Key, number,
                                   i.Number,     i.Due,      i.Value,  i.Situation};
    // The person goes last to match the extra column and the :p placeholder at the end of the
    // statement.
    if (ent) values.push_back(bill.Person);
    Exec("insert into DUPLICATA" + t + "PARCELA (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATA" + t +
             ", NUMERODUPLICATA" + t + ", NUMEROPARCELA, DATAVENCIMENTO, VALORPARCELA, SITUACAO" +
             (ent ? ", CODIGOPESSOA) values (:c, :e, :k, :n, :i, :d, :v, :s, :p)"
                  : ") values (:c, :e, :k, :n, :i, :d, :v, :s)"),
         values);
  }
  // Numbered per bill and not per installment, so two payments of installment "1" get 1 and 2 and
  // remain separate rows.
  int sequence = 0;
  for (const TPayment& g : bill.Payments) {
    std::vector<Variant> values = {bill.Company, bill.Estab, bill.Key, g.Installment,
                                   ++sequence,   g.Date,     g.Paid,   g.Discount};
    if (ent) values.push_back(bill.Person);
    Exec("insert into DUPLICATA" + t + "PGTO (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATA" + t +
             ", NUMEROPARCELA, SEQUENCIA, DATAPGTO, VALORPAGO, VALORDESCONTO" +
             (ent ? ", CODIGOPESSOA) values (:c, :e, :k, :i, :q, :d, :v, :x, :p)"
                  : ") values (:c, :e, :k, :i, :q, :d, :v, :x)"),
         values);
  }
}

// Makes one complete run with its own report and returns what was traced. An Exception raised by
// the printout ends up in the result instead of the test, so callers have to look at Error before
// trusting the lines.
TRun PrintTest::Run(const TParams& overrides, std::pair<int, int> fail) {
  static const TzkReportDefinition definition = MakeDefinition();
  // Defaults are the analytical model, outgoing bills and January 2026; overrides replace them
  // name by name.
  TParams params = {{"pTipo", "Sai"},
                    {"pModelo", "1"},
                    {"oStep_1", "0"},
                    {"pListarSaldoZero", "0"},
                    {"pDataInicial", "01/01/2026"},
                    {"pDataFinal", "31/01/2026"}};
  for (const auto& [name, value] : overrides)
    params[name] = value;

  // Made with new, as the host makes it: only then does the report object have a handle.
  auto reportObject = std::make_unique<TzkrwReport>(definition);
  TzkrwReport& report = *reportObject;
  for (const auto& [name, value] : params)
    report.GetParams().SetValues(name, value);
  // The query uses the same merged parameters as the report, so the bills and the module's own
  // queries cover the same period and filters.
  std::unique_ptr<TClientDataSet> bills =
      ExecutarSQL(BillsQuery(params), true, false, -1, "", nullptr, true);
  report.MainDataSet().SetData(bills->GetData());

  TTraceObserver trace;
  // Armed before the observer is attached, so that occurrences are counted from the first section.
  trace.FailAt(fail.first, fail.second);
  report.AddObserver(trace);
  std::unique_ptr<TzkrwBaseDll> instance =
      TzkClassOf<TzkFisORConferenciaDuplic>::Instance("TzkFisORConferenciaDuplic").Create(report);
  auto& relatorio = static_cast<TzkFisORConferenciaDuplic&>(*instance);

  TRun run;
  try {
    relatorio.ImprimirInterno();
  } catch (const Exception& e) {
    run.Error = e.Message();
  }
  // Reached after a failure as well, because the catch above does not return.
  report.Finish();
  // The trace is a local that is destroyed before the report, so it must be detached first.
  report.RemoveObserver(trace);
  // Read while the instance is still alive: its destructor would release the datasets anyway and
  // the check would prove nothing.
  run.DatasetsReleased = !relatorio.curParcela && !relatorio.curValorDup;
  run.BillsIndex = report.MainDataSet().IndexFieldNames();
  run.Lines = std::move(trace.Lines);
  run.Progress = std::move(trace.Progress_);
  return run;
}

}  // namespace zk::test
