// End-to-end tests of zkhost: the program run as a person runs it, on a small fixture database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/data/Connection.h"
#include "platform/FileNames.h"
#include "platform/os/DynamicLibrary.h"
#include "tests/app/ZkhostRun.h"
#include "tests/support/Devices.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The emission time every run shows: 01/07/2025 09:30:00 UTC.
const std::vector<std::string> kFixedTime = {"SOURCE_DATE_EPOCH=1751362200", "TZ=UTC"};

// Compares `actual` with a file under tests/app/golden. With ZK_UPDATE_GOLDEN set, writes it
// instead (review the difference before committing it) and says so when it changed; where CI
// is set, a golden file is never rewritten: the variable fails the test and the file is
// compared as it stands.
void ExpectGolden(const std::string& actual, const std::string& name) {
  const std::string path = SourcePath("tests/app/golden/" + name);
  if (std::getenv("ZK_UPDATE_GOLDEN") != nullptr) {
    const char* ci = std::getenv("CI");
    // A CI variable that is set but empty counts as not set. In CI the failure is recorded without
    // returning, so the comparison below still runs and shows the difference.
    if (ci != nullptr && *ci != '\0') {
      ADD_FAILURE() << "ZK_UPDATE_GOLDEN is refused where CI is set: " << name
                    << " is compared, not rewritten";
    } else {
      // The notice is printed only for a new or changed file, although the file is written either
      // way.
      if (!fs::exists(path) || ReadFile(path) != actual) {
        std::printf("[golden] %s rewritten: review the difference\n", path.c_str());
      }
      WriteFile(path, actual);
      return;
    }
  }
  // A fatal assertion in a helper leaves only the helper. The calling test goes on, so a loop over
  // several golden files still reaches the rest.
  ASSERT_TRUE(fs::exists(path)) << "no golden file " << path
                                << " (run with ZK_UPDATE_GOLDEN=1 to create it)";
  const std::string expected = ReadFile(path);
  if (actual == expected) return;
  // The temporary folders of a failing process are kept, so the whole output can still be opened
  // after the run.
  const std::string saved = TempDir("golden-actual") + "/" + name;
  WriteFile(saved, actual);
  std::istringstream a(actual), e(expected);
  std::string al, el;
  int line = 0;
  while (true) {
    ++line;
    const bool moreA = static_cast<bool>(std::getline(a, al));
    const bool moreE = static_cast<bool>(std::getline(e, el));
    if (!moreA && !moreE) break;
    // The two flags are compared as well as the texts: when one side has ended and the other has
    // one more blank line, both strings are empty and only the flags differ.
    if (al != el || moreA != moreE) {
      ADD_FAILURE() << name << " differs at line " << line << "\n  expected: " << el
                    << "\n  actual:   " << al << "\n(whole output in " << saved << ")";
      // Only the first difference is reported, since after one inserted line nearly every later
      // line would differ too.
      return;
    }
  }
}

// The tests share one folder and one fixture database, built once for the suite. They only read
// the database; what a test writes goes into the folder under names of its own, so a new test must
// pick names that are not taken.
class ZkhostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir() = TempDir("zkhost-e2e");
    Db() = Dir() + "/fixture.sqlite";
    // The scripts run in the order given: the schema has to create the tables before the fixture
    // fills them.
    MakeDatabase(Db(), {"reports/schema.sql", "tests/app/fixture.sql"});
  }
  // A static inside a function is made at its first use and needs no definition outside the class,
  // unlike a static data member.
  static std::string& Dir() {
    static std::string dir;
    return dir;
  }
  static std::string& Db() {
    static std::string db;
    return db;
  }

  // print on the fixture for the test period, in pt_BR, with `extra` arguments after.
  static TRun Print(const std::vector<std::string>& extra) {
    // --quiet keeps progress off standard error, which lets callers require it to be empty. The
    // period is given here because print refuses to run without one.
    std::vector<std::string> args = {"print", "--db",
                                     Db(),    "--locale",
                                     "pt_BR", "--quiet",
                                     "-p",    "pDataInicial=01/01/2025",
                                     "-p",    "pDataFinal=30/06/2025"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The fixed time makes the emission time the same in every run; without it no golden file
    // would match twice.
    return RunZkhost(args, kFixedTime);
  }
};

TEST_F(ZkhostTest, TraceOfEveryModelAndDirection) {
  struct Case {
    const char* model;
    const char* direction;
  };
  // Three models in two directions give six golden files, such as trace_modelo2_Ent.jsonl for
  // model 2 with "Ent".
  const Case cases[] = {{"1", "Sai"}, {"2", "Sai"}, {"3", "Sai"},
                        {"1", "Ent"}, {"2", "Ent"}, {"3", "Ent"}};
  for (const Case& c : cases) {
    const std::string name = std::string("trace_modelo") + c.model + "_" + c.direction + ".jsonl";
    SCOPED_TRACE(name);
    const TRun run = Print({"-p", std::string("pTipo=") + c.direction, "-p",
                            std::string("pModelo=") + c.model, "--format", "trace"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    ExpectGolden(run.Out, name);
  }
}

TEST_F(ZkhostTest, TextOutputMatchesTheGoldenPages) {
  struct Case {
    const char* golden;
    std::vector<std::string> params;
  };
  // The first two cases give no pTipo and so depend on the form's default direction. A change of
  // that default would show up here as a golden difference.
  const Case cases[] = {
      {"sintetico_Sai.txt", {"-p", "pModelo=2"}},
      {"analitico_Sai.txt", {"-p", "pModelo=1"}},
      {"supersintetico_Ent_saldo_zero.txt",
       {"-p", "pTipo=Ent", "-p", "pModelo=3", "-p", "pListarSaldoZero=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    std::vector<std::string> args = c.params;
    args.insert(args.end(), {"--format", "text"});
    const TRun run = Print(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    ExpectGolden(run.Out, c.golden);
  }
}

TEST_F(ZkhostTest, TraceOfTheFormComesFirstAndCarriesItsMessage) {
  // The model is set before the ordering, which is the sequence that makes the form speak. The
  // message does not fail the run, and --quiet does not keep it out of the trace.
  const TRun run = Print({"-p", "pModelo=3", "-p", "oStep_1=1", "--format", "trace"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::istringstream lines(run.Out);
  std::string first;
  // Only the first line is read, because the point is that the form's message precedes every event
  // of the report.
  std::getline(lines, first);
  EXPECT_EQ(first, R"({"event":"message","kind":0,"text":"O modelo super sintético não pode ser )"
                   R"(ordenado por Duplicatas!"})");
}

TEST_F(ZkhostTest, FormRefusesOrderingByBillsInTheSuperSyntheticModel) {
  struct Case {
    const char* name;
    std::vector<std::string> params;
    const char* ordering;  // final oStep_1
    bool message;
  };
  // The parameters are applied in the order given, as if a person filled in the form. Choosing
  // ordering 1 under model 3 resets it to 0 with a message, while choosing model 3 afterwards
  // resets it silently.
  const Case cases[] = {
      {"ordering chosen after the model", {"pModelo=3", "oStep_1=1"}, "0", true},
      {"model chosen after the ordering", {"oStep_1=1", "pModelo=3"}, "0", false},
      {"synthetic model keeps the ordering", {"pModelo=2", "oStep_1=1"}, "1", false},
      {"ordering by name is allowed", {"pModelo=3", "oStep_1=2"}, "2", false},
  };
  const std::string message =
      "Informação: O modelo super sintético não pode ser ordenado por Duplicatas!\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The form command is run without a database: these rules belong to the form alone.
    std::vector<std::string> args = {"form", "--locale", "pt_BR"};
    for (const auto& p : c.params)
      args.insert(args.end(), {"-p", p});
    const TRun run = RunZkhost(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    // The line breaks on both sides pin the whole line, so a value such as "0" cannot match the
    // start of a longer one.
    EXPECT_THAT(run.Out, HasSubstr(std::string("\noStep_1=") + c.ordering + "\n"));
    EXPECT_EQ(run.Err, c.message ? message : "");
  }
}

TEST_F(ZkhostTest, FormNormalisesBillNumbersWhenTheEditorIsLeft) {
  // Bill numbers are right-justified to 25 characters: 22 blanks before "123", 23 before "45" and,
  // in a later case, 24 before "7".
  const std::string pad22(22, ' '), pad23(23, ' ');
  struct Case {
    const char* name;
    std::vector<std::string> params;
    std::string expectedLine;
  };
  // Typed quotes are taken off before padding and put back around the result, so a value that is
  // already normalised comes out unchanged. Only the editor of the chosen direction is rewritten;
  // the other keeps its text.
  const Case cases[] = {
      {"two numbers, one quoted",
       {"pNumeroDuplicataSai=123;'45'"},
       "pNumeroDuplicataSai='" + pad22 + "123';'" + pad23 + "45'"},
      {"leaving the editor twice changes nothing more",
       {"pNumeroDuplicataSai=123", "pNumeroDuplicataSai='" + pad22 + "123'"},
       "pNumeroDuplicataSai='" + pad22 + "123'"},
      {"blanks only become empty", {"pNumeroDuplicataSai=   "}, "pNumeroDuplicataSai="},
      {"the direction chooses the editor",
       {"pTipo=Ent", "pNumeroDuplicataEnt=7"},
       "pNumeroDuplicataEnt='" + std::string(24, ' ') + "7'"},
      {"the other direction's editor is left as typed",
       {"pNumeroDuplicataEnt=7"},
       "pNumeroDuplicataEnt=7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"form"};
    for (const auto& p : c.params)
      args.insert(args.end(), {"-p", p});
    const TRun run = RunZkhost(args);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_THAT(run.Out, HasSubstr("\n" + c.expectedLine + "\n"));
  }
}

TEST_F(ZkhostTest, ATypedBillNumberSelectsThatBill) {
  const std::string log = Dir() + "/number.sql.jsonl";
  // One run serves both checks: the trace shows which bills were printed, and the SQL log shows
  // how the typed number reached the query.
  const TRun run = Print(
      {"-p", "pModelo=2", "-p", "pNumeroDuplicataSai=1003", "--format", "trace", "--sql-log", log});
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::vector<std::string> billLines;
  std::istringstream lines(run.Out);
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line);
    // The bill lines are picked out by their section index, 15 here, so renumbering the report's
    // sections would leave this list empty and fail the test.
    if (event["event"] == "section" && event["section"] == 15) {
      billLines.push_back(event["values"]["R1"].get<std::string>());
    }
  }
  // ElementsAre also fails on extra bills, so a filter that was ignored would be noticed.
  EXPECT_THAT(billLines, ::testing::ElementsAre("1003/B"));
  // The bills query compares with the stored, right-justified number.
  std::istringstream sql(ReadFile(log));
  // The bills query is expected as the first statement logged. Its text is parsed from the JSON
  // before the search, so escaping in the log does not matter. The 21 blanks and the four digits
  // of 1003 make up the 25 characters.
  std::string first;
  std::getline(sql, first);
  EXPECT_THAT(nlohmann::json::parse(first)["sql"].get<std::string>(),
              HasSubstr("D.NUMERODUPLICATASai = '" + std::string(21, ' ') + "1003'"));
}

TEST_F(ZkhostTest, SqlLogHasEveryStatementWithItsValues) {
  const std::string log = Dir() + "/run.sql.jsonl";
  const TRun run =
      Print({"-p", "pModelo=1", "--format", "text", "-o", Dir() + "/a.txt", "--sql-log", log});
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::istringstream lines(ReadFile(log));
  int statements = 0, lookups = 0;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    const auto entry = nlohmann::json::parse(line);
    // Every line has to be a complete JSON object of this shape; a statement logged in part would
    // fail to parse.
    ASSERT_TRUE(entry["sql"].is_string());
    ASSERT_TRUE(entry["params"].is_array());
    ASSERT_TRUE(entry["rows"].is_number_integer());
    ASSERT_TRUE(entry["ms"].is_number());
    ++statements;
    // The document lookups are recognised by this piece of SQL text, including its letter case, so
    // rewording the query means changing it here too.
    if (entry["sql"].get<std::string>().find("from LCTOFISSAI") != std::string::npos) {
      ++lookups;
      // The lookup's two values must appear as numbers in params, which shows that they are bound
      // and not written into the SQL text.
      ASSERT_EQ(entry["params"].size(), 2u);
      EXPECT_TRUE(entry["params"][0].is_number());
      EXPECT_TRUE(entry["params"][1].is_number());
    }
  }
  // The bills query, the installments, and one document lookup per bill with a fiscal entry
  // (1001 and 1003 of company 1, 2001 of company 2).
  EXPECT_GE(statements, 3);
  EXPECT_EQ(lookups, 3);
}

// Helper threads change where work runs, never what a run prints or logs.
TEST_F(ZkhostTest, WithoutHelperThreadsEveryOutputIsTheSame) {
  // Elapsed times differ from run to run, so each "ms" value is set to 0 before the logs are
  // compared. All the rest, the order of the statements included, must be equal.
  const auto withoutTimes = [](std::string log) {
    static const std::regex ms("\"ms\": [0-9.]+");
    return std::regex_replace(log, ms, "\"ms\": 0");
  };
  for (const char* model : {"1", "2", "3"}) {
    for (const char* direction : {"Sai", "Ent"}) {
      SCOPED_TRACE(std::string("model ") + model + " " + direction);
      std::string texts[3], logs[3];
      // The first way leaves the thread count to the program's default and is the reference for
      // the other two: no helper threads, and three.
      const std::vector<std::vector<std::string>> ways = {{}, {"--threads", "0"}, {"--threads", "3"}};
      for (size_t w = 0; w < ways.size(); ++w) {
        // Every way writes to the same two files, so they are read back right after the run,
        // before the next one overwrites them.
        const std::string out = Dir() + "/threads.txt", log = Dir() + "/threads.sql.jsonl";
        std::vector<std::string> args = {"-p", std::string("pTipo=") + direction, "-p",
                                         std::string("pModelo=") + model, "-o", out, "--sql-log",
                                         log};
        args.insert(args.end(), ways[w].begin(), ways[w].end());
        const TRun run = Print(args);
        ASSERT_EQ(run.Status, 0) << run.Err;
        texts[w] = ReadFile(out);
        logs[w] = withoutTimes(ReadFile(log));
      }
      EXPECT_EQ(texts[1], texts[0]);
      EXPECT_EQ(texts[2], texts[0]);
      EXPECT_EQ(logs[1], logs[0]);
      EXPECT_EQ(logs[2], logs[0]);
    }
  }
  // ZK_THREADS is the default of --threads; a text that is no count is refused.
  std::vector<std::string> env = kFixedTime;
  // The variable is added to the fixed environment and then replaced through back(), so it has to
  // remain the last entry.
  env.push_back("ZK_THREADS=0");
  EXPECT_EQ(RunZkhost({"print", "--db", Db(), "--quiet", "-p", "pDataInicial=01/01/2025", "-p",
                       "pDataFinal=30/06/2025", "-o", Dir() + "/env.txt"},
                      env)
                .Status,
            0);
  env.back() = "ZK_THREADS=many";
  // The bad value is refused even by info, which prints no report, so it is checked for more than
  // the print command.
  const TRun refused = RunZkhost({"info"}, env);
  EXPECT_EQ(refused.Status, 2);
  EXPECT_THAT(refused.Err, HasSubstr("ZK_THREADS=many: expected a number of threads"));
  // A negative count on the command line is a usage error as well, not a request for the default.
  const TRun wrong = Print({"--threads", "-1"});
  EXPECT_EQ(wrong.Status, 2);
  EXPECT_THAT(wrong.Err, HasSubstr("--threads"));
}

// The readers (pdfinfo, pdftotext) are Linux programs, which a Windows program cannot start:
// the Windows build's PDFs are read by app_pdf_reader and held against the Linux build's by
// app_windows_parity, so this test is the Linux build's alone.
#if ZK_WITH_PDF
#ifndef _WIN32
TEST_F(ZkhostTest, PdfHasTheTextsPagesWithRealPageNumbers) {
  // A database large enough for several pages.
  const std::string db = Dir() + "/pages.sqlite";
  fs::remove(db);
  // The fixed seed gives the same bills each time, and 160 of them are enough to fill more than
  // one page.
  TRun made = RunZkhost({"demo-db", db, "--bills", "160", "--seed", "3", "--quiet"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  const std::vector<std::string> common = {"print", "--db",
                                           db,      "--quiet",
                                           "-p",    "pDataInicial=01/01/2025",
                                           "-p",    "pDataFinal=30/06/2025",
                                           "-p",    "pModelo=2"};
  std::vector<std::string> textArgs = common;
  textArgs.insert(textArgs.end(), {"--format", "text"});
  const TRun text = RunZkhost(textArgs, kFixedTime);
  ASSERT_EQ(text.Status, 0) << text.Err;
  const std::string pdf = Dir() + "/pages.pdf";
  std::vector<std::string> pdfArgs = common;
  pdfArgs.insert(pdfArgs.end(), {"--format", "pdf", "-o", pdf});
  const TRun drawn = RunZkhost(pdfArgs, kFixedTime);
  ASSERT_EQ(drawn.Status, 0) << drawn.Err;

  // Form feeds stand between pages, not after the last one, so two of them mean three pages.
  const int pages = 1 + static_cast<int>(std::count(text.Out.begin(), text.Out.end(), '\f'));
  // With a single page, a page number or total that was always 1 would go unnoticed.
  ASSERT_GT(pages, 1);
  const TRun info = RunProgram("/usr/bin/pdfinfo", {pdf});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_THAT(info.Out, ::testing::ContainsRegex("Pages: +" + std::to_string(pages) + "\n"));
  EXPECT_THAT(info.Out, HasSubstr("Conferência de Duplicatas a Receber"));

  // Every page of the PDF shows the words of the same page of the text output.
  std::vector<std::string> textPages;
  {
    std::string page;
    for (char c : text.Out) {
      if (c == '\f') {
        textPages.push_back(page);
        page.clear();
      } else {
        page.push_back(c);
      }
    }
    // No form feed follows the last page, so it has to be added after the loop.
    textPages.push_back(page);
  }
  // Spacing and reading order differ between the two outputs, so the words of a page are compared
  // as a multiset, where repeated words still count. Words made only of "-" and "=" are dropped:
  // "-----" goes, but "-1.234,56" stays.
  const auto words = [](const std::string& s) {
    std::multiset<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) {
      if (w.find_first_not_of("-=") != std::string::npos) out.insert(w);
    }
    return out;
  };
  for (int page = 1; page <= pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    // The same number as first and last page limits the reader to one page, and "-" sends its text
    // to standard output.
    const TRun read = RunProgram("/usr/bin/pdftotext", {"-layout", "-f", std::to_string(page), "-l",
                                                        std::to_string(page), pdf, "-"});
    ASSERT_EQ(read.Status, 0) << read.Err;
    EXPECT_THAT(read.Out,
                HasSubstr("Página " + std::to_string(page) + " de " + std::to_string(pages)));
    // Pages are numbered from 1 and the vector from 0.
    EXPECT_EQ(words(read.Out), words(textPages[static_cast<size_t>(page - 1)]));
  }
}
#endif  // _WIN32
#else
// Built without the PDF renderer: asking for a PDF is a usage error that names the
// build option, before any database is read or output file made.
TEST_F(ZkhostTest, PdfNamesTheBuildOptionThatLeftItOut) {
  const std::string pdf = Dir() + "/none.pdf";
  const TRun run = Print({"--format", "pdf", "-o", pdf});
  EXPECT_EQ(run.Status, 2);
  // Only the start and the end of the message are fixed, so the list of remaining formats in
  // between may change without breaking the test.
  EXPECT_THAT(run.Err, ::testing::StartsWith(
                           "zkhost: --format pdf: this zkhost was built without its PDF renderer "
                           "(build option ZK_WITH_PDF=OFF); text, "));
  EXPECT_THAT(run.Err, ::testing::EndsWith(" print the same report\n"));
  EXPECT_EQ(run.Out, "");
  // The refusal has to come before the output is opened, or an empty file would be left behind.
  EXPECT_FALSE(fs::exists(pdf));
}
#endif

TEST_F(ZkhostTest, MistakesAPersonMakes) {
  const std::string notDb = Dir() + "/notes.sqlite";
  WriteFile(notDb, "these are not the droids you are looking for\n");
  const std::string otherDb = Dir() + "/other.sqlite";
  {
    fs::remove(otherDb);
    TzkOpenOptions options;
    options.ReadOnly = false;
    options.Create = true;
    // This is a valid database that lacks the report's tables, so it opens and fails later than
    // the text file above does.
    OpenConnection(otherDb, options)->ExecuteScript("create table CLIENTE (ID integer)");
  }
  const std::string period[] = {"-p", "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 stands for a mistake visible in the arguments, such as a bad value or a path that
  // does not exist. Status 1 stands for a failure met on using a file that is there: not a
  // database, a missing table, or a module that cannot be loaded.
  const std::vector<Case> cases = {
      {"missing database file",
       {"print", "--db", Dir() + "/missing.sqlite"},
       2,
       "no such file (expected a SQLite database file or a postgresql:// URI)"},
      {"a file that is not a database",
       {"print", "--db", notDb},
       1,
       "notes.sqlite\": file is not a database"},
      {"a database without the report's tables",
       {"print", "--db", otherDb},
       1,
       "has no table EMPRESA; zkhost demo-db makes one): "},
      {"an unknown parameter",
       {"print", "--db", Db(), "-p", "R1=x"},
       2,
       "unknown parameter \"R1\" (given the value \"x\"); the form's parameters are pTipo, pModelo"},
      {"a parameter without a value",
       {"print", "--db", Db(), "-p", "pModelo"},
       2,
       "-p pModelo: expected NAME=VALUE, e.g. -p pModelo=2"},
      {"a date in the wrong format",
       {"print", "--db", Db(), "-p", "pDataFinal=2025-06-30"},
       2,
       "parameter pDataFinal: \"2025-06-30\" is not a date; expected a date as dd/MM/yyyy, "
       "e.g. 31/01/2025"},
      {"a filter item that is not a code",
       {"print", "--db", Db(), "-p", "pCodigoEmpresa=1;dois"},
       2,
       "parameter pCodigoEmpresa: \"dois\" is not a code; expected whole numbers or ranges "
       "separated by \";\", e.g. 1;3;10..20"},
      {"a model that does not exist",
       {"print", "--db", Db(), "-p", "pModelo=4"},
       2,
       "parameter pModelo: \"4\" is not one of its values; expected 1 (Analítico), "
       "2 (Sintético) or 3 (Super sintético)"},
      {"a missing module",
       {"print", "--db", Db(), "--module", Dir() + "/none.so"},
       2,
       "--module: File does not exist: " + Dir() + "/none.so"},
      {"a module that is no module",
       {"print", "--db", Db(), "--module", SourcePath("tests/app/fixture.sql")},
       1,
       "cannot load the module " + SourcePath("tests/app/fixture.sql") + ": "},
      {"an unknown option",
       {"print", "--db", Db(), "--colour"},
       2,
       "The following argument was not expected: --colour"},
      {"an unknown format",
       {"print", "--db", Db(), "--format", "docx"},
       2,
       "--format: docx not in {text,pdf,trace,html,xlsx,csv,ageing-csv}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // The valid period is added to every case, so that none of them fails merely for want of one.
    // In the wrong date case a good pDataFinal follows the bad one, and the bad one must still be
    // refused.
    args.insert(args.end(), std::begin(period), std::end(period));
    args.insert(args.end(), {"--locale", "pt_BR"});
    const TRun run = RunZkhost(args);
    EXPECT_EQ(run.Status, c.status) << run.Err;
    EXPECT_THAT(run.Err, HasSubstr(c.message));
    // A refused or failed run must leave standard output empty, so that a redirected report never
    // holds an error text or half a page.
    EXPECT_EQ(run.Out, "");
  }
}

// File names are UTF-8 texts on every system (on Windows the program's code page is UTF-8 and
// paths are made from the texts as such): folders and files with accents are made, read,
// loaded and named as given.
TEST_F(ZkhostTest, FileNamesWithAccentsWorkAsGiven) {
  const std::string dir = Dir() + "/relatórios de conferência";
  // The UTF-8 text is turned into a path explicitly, because a path built from a plain string is
  // read in the system's own narrow encoding, which need not be UTF-8.
  fs::create_directories(PathFromUtf8(dir));
  const std::string db = dir + "/demonstração.sqlite";
  const TRun made = RunZkhost({"demo-db", db, "--bills", "20", "--quiet"});
  ASSERT_EQ(made.Status, 0) << made.Err;
  ASSERT_TRUE(fs::is_regular_file(PathFromUtf8(db)));

  const std::string definition = dir + "/definição.json";
  // The definition and the module are copies of the real ones under accented names, so the report
  // printed from them is the usual one and only the loading by name is on trial.
  fs::copy_file(SourcePath("reports/conferencia_duplicatas.json"), PathFromUtf8(definition));
  const std::string module = dir + "/módulo" + os::LibrarySuffix();
  fs::copy_file(fs::path(ZK_BINARY_DIR) / "lib" /
                    (std::string("zkfisorconferenciaduplic") + os::LibrarySuffix()),
                PathFromUtf8(module));
  const std::vector<std::string> period = {"-p", "pDataInicial=01/01/2025", "-p",
                                           "pDataFinal=30/06/2025", "--quiet"};
  std::vector<std::string> args = {"print", "--db", db, "--definition", definition, "--module",
                                   module};
  args.insert(args.end(), period.begin(), period.end());
  const TRun shown = RunZkhost(args, kFixedTime);
  ASSERT_EQ(shown.Status, 0) << shown.Err;
  EXPECT_THAT(shown.Out, HasSubstr("Conferência de Duplicatas a Receber"));
  const std::string out = dir + "/saída.txt", log = dir + "/instruções.jsonl";
  // The outputs are appended to the same arguments, so the second run prints the same report into
  // a file. Together with the fixed time, this lets the file be compared byte for byte with the
  // first run's standard output.
  args.insert(args.end(), {"-o", out, "--sql-log", log});
  const TRun written = RunZkhost(args, kFixedTime);
  ASSERT_EQ(written.Status, 0) << written.Err;
  EXPECT_EQ(ReadFile(out), shown.Out);
  EXPECT_THAT(ReadFile(log), HasSubstr("\"sql\""));

  const TRun info = RunZkhost({"info", "--module", module});
  ASSERT_EQ(info.Status, 0) << info.Err;
  EXPECT_THAT(info.Out, HasSubstr("módulo" + std::string(os::LibrarySuffix()) + "\n"));
  const TRun missing = RunZkhost({"print", "--db", dir + "/não há.sqlite", "-p",
                                  "pDataInicial=01/01/2025", "-p", "pDataFinal=30/06/2025"});
  EXPECT_EQ(missing.Status, 2);
  // The accented name must come back as it was typed: the escaping of control characters in
  // messages must not touch UTF-8 letters.
  EXPECT_THAT(missing.Err, HasSubstr("--db " + dir + "/não há.sqlite: no such file"));
}

TEST_F(ZkhostTest, ThePeriodIsRequiredAndInOrder) {
  // Only the start of the period is given. The message must name the missing parameter, its
  // caption on the form and the expected notation.
  TRun run = RunZkhost({"print", "--db", Db(), "-p", "pDataInicial=01/01/2025"});
  EXPECT_EQ(run.Status, 2);
  EXPECT_THAT(run.Err, HasSubstr("parameter pDataFinal (Data final) is required: give -p "
                                 "pDataFinal=VALUE (expected a date as dd/MM/yyyy"));
  // Both dates are valid by themselves, 1 July and 30 June, so the refusal can only come from
  // comparing them.
  run = RunZkhost(
      {"print", "--db", Db(), "-p", "pDataInicial=01/07/2025", "-p", "pDataFinal=30/06/2025"});
  EXPECT_EQ(run.Status, 2);
  EXPECT_THAT(run.Err, HasSubstr("the period ends before it starts"));
}

// A failed run removes its half-written file, but never the device it was told to write to
// (as root, removing /dev/null would break the machine). The device is one made for the test
// where the system lets a test make one (POSIX, as root), otherwise the system's own null
// device (Windows: NUL, a name of the system's, not a file in a folder).
TEST_F(ZkhostTest, AFailedRunKeepsADeviceGivenAsOutput) {
  std::string device = Dir() + "/null";
  // A text that is not empty means that no device could be made here, and the system's own null
  // device is used in its place.
  if (!MakeNullDevice(device).empty()) device = NullDevicePath();
  const std::string notDb = Dir() + "/failed-device.sqlite";
  WriteFile(notDb, "not a database\n");
  const std::vector<std::string> period = {"-p", "pDataInicial=01/01/2025", "-p",
                                           "pDataFinal=30/06/2025", "-o", device};
  std::vector<std::string> args = {"print", "--db", notDb};
  args.insert(args.end(), period.begin(), period.end());
  // Status 1 shows that the run got past its arguments and failed on the database, which is the
  // case where an output file would be cleaned up.
  const TRun run = RunZkhost(args);
  EXPECT_EQ(run.Status, 1);
  EXPECT_THAT(run.Err, HasSubstr("file is not a database"));
#ifndef _WIN32
  // Checking for a character device, and not merely for existence, also catches a device that was
  // replaced by an ordinary file.
  EXPECT_TRUE(fs::is_character_file(device)) << "the device was removed";
#endif
  // The device still takes a report.
  args = {"print", "--db", Db(), "--quiet"};
  // The period vector still carries -o with the device, so this good run writes to the same place
  // as the failed one.
  args.insert(args.end(), period.begin(), period.end());
  const TRun again = RunZkhost(args);
  EXPECT_EQ(again.Status, 0) << again.Err;
}

// A pseudo-terminal is POSIX's: Windows has none that passes a program's bytes through as it
// writes them, so the Windows build has no such test.
#ifndef _WIN32
// True when `shown` holds a drawing of the progress bar: "[###...] N/5  0:0S".
bool ShowsProgressBar(const std::string& shown) {
  // Terminal output has other "[" characters, for instance in escape sequences, so each one is
  // tried as the start of a bar until one fits.
  for (size_t at = shown.find('['); at != std::string::npos; at = shown.find('[', at + 1)) {
    size_t i = at + 1;
    while (i < shown.size() && shown[i] == '#') ++i;
    while (i < shown.size() && shown[i] == '.') ++i;
    // The hashes must come before the dots, and either run may be empty, so a bar at its very
    // start or end fits too.
    if (shown.compare(i, 2, "] ") != 0) continue;
    const size_t digits = i + 2;
    i = digits;
    while (i < shown.size() && std::isdigit(static_cast<unsigned char>(shown[i]))) ++i;
    // At least one digit must stand before "/5", as in "[##...] 2/5  0:03". The compared piece is
    // seven characters long, so the last digit of the seconds is at i + 7; a time of ten seconds
    // or more does not fit.
    if (i > digits && shown.compare(i, 7, "/5  0:0") == 0 && i + 7 < shown.size() &&
        std::isdigit(static_cast<unsigned char>(shown[i + 7]))) {
      return true;
    }
  }
  return false;
}

TEST_F(ZkhostTest, AtATerminal) {
  // Without a usable pseudo-terminal the test is skipped with the reason, not passed in silence.
  if (const auto why = TerminalUnavailable()) GTEST_SKIP() << *why;
  // A PDF or a workbook is refused on a terminal, with what to do instead.
  TRun run = RunZkhostOnTerminal({"print", "--db", Db(), "-p", "pDataInicial=01/01/2025", "-p",
                                  "pDataFinal=30/06/2025", "--format", "pdf"});
  EXPECT_EQ(run.Status, 2);
  // The message is looked for in Out because both streams of the program go to the one terminal,
  // and Err stays empty.
  EXPECT_THAT(run.Out, HasSubstr("--format pdf: a PDF is not for a terminal; give -o FILE.pdf "
                                 "or redirect the output"));
  run = RunZkhostOnTerminal({"print", "--db", Db(), "-p", "pDataInicial=01/01/2025", "-p",
                             "pDataFinal=30/06/2025", "--format", "xlsx"});
  EXPECT_EQ(run.Status, 2);
  EXPECT_THAT(run.Out, HasSubstr("--format xlsx: a workbook is not for a terminal; give -o "
                                 "FILE.xlsx or redirect the output"));
  // Progress shows as a bar with done/total and the time, and is erased before the end.
  const std::string out = Dir() + "/terminal.txt";
  // The report goes to a file, so whatever the terminal shows is progress alone.
  run = RunZkhostOnTerminal({"print", "--db", Db(), "-p", "pDataInicial=01/01/2025", "-p",
                             "pDataFinal=30/06/2025", "-p", "pModelo=2", "-o", out});
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_TRUE(ShowsProgressBar(run.Out)) << run.Out;
  // The last bytes must return to the start of the line and erase it, or the remains of the bar
  // would stand beside the person's next prompt.
  EXPECT_THAT(run.Out, ::testing::EndsWith("\r\033[K"));
  // --quiet: nothing at all.
  run = RunZkhostOnTerminal({"print", "--db", Db(), "-p", "pDataInicial=01/01/2025", "-p",
                             "pDataFinal=30/06/2025", "-p", "pModelo=2", "-o", out, "--quiet"});
  EXPECT_EQ(run.Status, 0) << run.Out;
  // Nothing at all includes the erasing sequence: a quiet run must not send even that.
  EXPECT_EQ(run.Out, "");
}
#endif  // _WIN32

TEST_F(ZkhostTest, EveryCommandHasHelpWithAnExample) {
  for (const char* command : {"print", "form", "demo-db", "info"}) {
    SCOPED_TRACE(command);
    const TRun run = RunZkhost({command, "--help"});
    EXPECT_EQ(run.Status, 0);
    // Either heading will do, but a line with a zkhost command has to follow it directly, so a
    // heading without an example fails.
    EXPECT_THAT(run.Out, AnyOf(HasSubstr("Example:\n  zkhost "), HasSubstr("Examples:\n  zkhost ")));
  }
  const TRun none = RunZkhost({});
  // Running without a command is a usage error with the same status as a wrong option, and its
  // message goes to standard error.
  EXPECT_EQ(none.Status, 2);
  EXPECT_THAT(none.Err, HasSubstr("A subcommand is required"));
}

TEST_F(ZkhostTest, InfoNamesTheModulesClassAndVersion) {
  const TRun run = RunZkhost({"info"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::string modulePrefix = "module   ";
  // The start is asserted fatally because the path is cut out below by the length of this prefix.
  ASSERT_THAT(run.Out, ::testing::StartsWith(modulePrefix));
  const size_t lineEnd = run.Out.find('\n');
  ASSERT_NE(lineEnd, std::string::npos);
  const fs::path shown = fs::u8path(run.Out.substr(modulePrefix.size(), lineEnd - modulePrefix.size()));
  const fs::path built = fs::path(ZK_BINARY_DIR) / "lib" /
                         (std::string("zkfisorconferenciaduplic") + os::LibrarySuffix());
  EXPECT_TRUE(shown.is_absolute()) << shown;
  EXPECT_EQ(shown.filename(), built.filename());
  // The check asks whether both names lead to the same file, not whether they are spelled alike,
  // so a symbolic link or a different form of the path does no harm.
  EXPECT_TRUE(fs::equivalent(shown, built)) << shown << " is not " << built;
  // Everything after the first line is compared exactly, so an added line or a new module version
  // has to be entered here.
  EXPECT_EQ(run.Out.substr(lineEnd + 1),
            "class    TzkFisORConferenciaDuplic\n"
            "version  [versao: 1.1.3.0]\n");
}

}  // namespace
}  // namespace zk::test
