// The run pipeline (app/run/RunPipeline.h) as its callers use it: every format of the table
// written through its row, the same bytes for the same input, the preview's pages kept by the
// caller, and every way a run fails ending in the outcome that zkhost's exit status and the
// HTTP answer are made from, with the output discarded.

#include "app/run/RunPipeline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/AppError.h"
#include "app/fill/DemoDatabase.h"
#include "app/form/DefinitionLoader.h"
#include "app/form/ParamForm.h"
#include "app/load/ModuleLoader.h"
#include "app/load/Paths.h"
#include "app/render/HtmlRenderer.h"
#include "app/run/Formats.h"
#include "app/run/RunControl.h"
#include "app/run/RunOutcome.h"
#include "platform/Exception.h"
#include "platform/FileNames.h"

namespace zk {
namespace {

namespace fs = std::filesystem;

// A document written to a file of the test's, with what the run did to it.
class TFileOutput final : public TRunOutput {
 public:
  explicit TFileOutput(const fs::path& file) : FFile(file) {
    FStream = std::fopen(file.string().c_str(), "w+b");
    if (FStream == nullptr) throw std::runtime_error("cannot open " + file.string());
  }
  ~TFileOutput() override {
    if (FStream != nullptr) std::fclose(FStream);
  }
  std::FILE* Stream() override { return FStream; }
  void Commit() override {
    ++Commits;
    std::fclose(FStream);
    FStream = nullptr;
    FBytes = fs::file_size(FFile);
  }
  void Discard() override { ++Discards; }
  uint64_t Bytes() const override { return FBytes; }

  std::string Text() const {
    std::ifstream in(FFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  int Commits = 0, Discards = 0;

 private:
  fs::path FFile;
  std::FILE* FStream = nullptr;
  uint64_t FBytes = 0;
};

class TSectionCount final : public TzkReportObserver {
 public:
  void SectionPrinted(const TzkrwReport& /*report*/, const TzkPrintedSection& /*s*/) override {
    ++Sections;
  }
  int Sections = 0;
};

class RunPipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A fixed emission time, so that two runs of one input can be compared byte for byte.
#ifdef _WIN32
    _putenv_s("SOURCE_DATE_EPOCH", "1735689600");
#else
    setenv("SOURCE_DATE_EPOCH", "1735689600", 1);
#endif
    // A folder of this process's own: CTest runs each test in a process of its own, at once.
    Dir = new fs::path(fs::temp_directory_path() /
                       ("zkpipeline_" + std::to_string(std::random_device{}()) + "_" +
                        std::to_string(std::random_device{}())));
    fs::remove_all(*Dir);
    fs::create_directories(*Dir);
    TDemoOptions demo;
    demo.Database = (*Dir / "demo.sqlite").string();
    demo.Bills = 150;
    demo.Schema = fs::path(ZK_SOURCE_DIR) / "reports" / "schema.sql";
    CreateDemoDatabase(demo);
    Definition = new TLoadedDefinition(
        LoadDefinitionFile(fs::path(ZK_SOURCE_DIR) / "reports" / "conferencia_duplicatas.json"));
    Module = new TReportModule(TReportModule::Load(DefaultModulePath()));
  }
  static void TearDownTestSuite() {
    delete Module;
    delete Definition;
    fs::remove_all(*Dir);
    delete Dir;
  }

  // A run of the demo's first half year, with `params` besides.
  TRunInput Input(std::vector<TParamAssignment> params = {}) {
    params.insert(params.begin(), {{"pDataInicial", "01/01/2025"}, {"pDataFinal", "30/06/2025"}});
    TRunInput input;
    input.Definition = Definition;
    input.Module = Module;
    input.Request = CheckAssignments(*Definition, params, true, [](const std::string&) {});
    input.Database = (*Dir / "demo.sqlite").string();
    input.Control = &FControl;
    return input;
  }
  // The document of `format` for `params`, written through the pipeline.
  std::string Document(const TOutputFormat& format, const std::string& name,
                       const std::vector<TParamAssignment>& params = {}) {
    TRunControl control;
    TFileOutput output(*Dir / name);
    TRunInput input = Input(params);
    input.Control = &control;
    input.Format = &format;
    input.Output = &output;
    const TRunOutcome outcome = RunReport(input);
    EXPECT_TRUE(outcome.Succeeded()) << format.Name << ": " << outcome.Message;
    EXPECT_GT(outcome.Pages, 0) << format.Name;
    EXPECT_EQ(output.Commits, 1) << format.Name;
    EXPECT_EQ(output.Discards, 0) << format.Name;
    const std::string text = output.Text();
    EXPECT_EQ(outcome.Bytes, text.size()) << format.Name;
    return text;
  }

  static fs::path* Dir;
  static TLoadedDefinition* Definition;
  static TReportModule* Module;
  TRunControl FControl;
};

fs::path* RunPipelineTest::Dir = nullptr;
TLoadedDefinition* RunPipelineTest::Definition = nullptr;
TReportModule* RunPipelineTest::Module = nullptr;

TEST_F(RunPipelineTest, EveryFormatWritesItsDocumentAndTheSameInputTheSameBytes) {
  for (const TOutputFormat& format : OutputFormats()) {
    const std::string first = Document(format, "first." + format.Extension);
    ASSERT_FALSE(first.empty()) << format.Name;
    if (format.NeedsPdf) {
      EXPECT_EQ(first.rfind("%PDF-", 0), 0u);
      continue;  // a PDF's bytes are the plug-in's; its text is compared elsewhere
    }
    EXPECT_EQ(Document(format, "second." + format.Extension), first) << format.Name;
  }
  // The table's own rows decide what the text says of the format: the CSV for programs is
  // another document than the CSV for people.
  const TOutputFormat* csv = FindFormatByExtension("csv");
  ASSERT_NE(csv, nullptr);
  TRunControl control;
  TFileOutput plain(*Dir / "plain.csv");
  TRunInput input = Input();
  input.Control = &control;
  input.Format = csv;
  input.Plain = true;
  input.Output = &plain;
  ASSERT_TRUE(RunReport(input).Succeeded());
  EXPECT_NE(plain.Text(), Document(*csv, "people.csv"));
}

TEST_F(RunPipelineTest, ARunWithoutFormatLeavesItsPagesToTheCallerAndWatchesWithItsObservers) {
  THtmlRenderer pages(Definition->Definition.Page);
  TSectionCount before, watched;
  TzkrwReport* seen = nullptr;
  TRunInput input = Input();
  input.Pages = &pages;
  input.Observers = {&before};
  input.Watch = [&](TzkrwReport& report, const std::function<void(TzkReportObserver&)>& add) {
    seen = &report;
    add(watched);
  };
  const TRunOutcome outcome = RunReport(input);
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Message;
  EXPECT_NE(seen, nullptr);
  EXPECT_GT(outcome.Pages, 0);
  EXPECT_EQ(pages.PageCount(), outcome.Pages);
  EXPECT_GT(before.Sections, 0);
  EXPECT_EQ(watched.Sections, before.Sections);
  std::string page;
  pages.AppendPage(page, 1, [](int, int) { return std::string(); });
  EXPECT_FALSE(page.empty());
}

// Each way a run ends: the outcome, zkhost's exit status, the HTTP status and the output.
TEST_F(RunPipelineTest, EveryFailureEndsInItsOutcomeAndDiscardsTheOutput) {
  const fs::path noTables = *Dir / "empty.sqlite";
  std::ofstream(noTables).close();
  struct TCase {
    const char* Name;
    std::function<void(TRunInput&, TRunControl&)> Set;
    TRunEnd End;
    int Exit, Http;
    std::string MessagePart;
  };
  const std::vector<TCase> cases = {
      {"a database text that names nothing",
       [&](TRunInput& in, TRunControl&) { in.Database = (*Dir / "missing.sqlite").string(); },
       TRunEnd::UsageError, 2, 400, "missing.sqlite"},
      {"a database without the report's tables",
       [&](TRunInput& in, TRunControl&) { in.Database = noTables.string(); }, TRunEnd::Failed, 1,
       500, "no table EMPRESA"},
      {"an SQL log that cannot be written",
       [&](TRunInput& in, TRunControl&) {
         in.SqlLog = (*Dir / "no such folder" / "log.sql").string();
       },
       TRunEnd::UsageError, 2, 400, "--sql-log: "},
      {"a run cancelled before it started",
       [](TRunInput&, TRunControl& c) { c.Cancel("stopped by the test"); }, TRunEnd::Cancelled,
       1, 500, "stopped by the test"},
      {"a run stopped because its server stops",
       [](TRunInput&, TRunControl& c) { c.Cancel("the server is stopping", TCancelCause::Shutdown); },
       TRunEnd::ShutDown, 1, 503, "the server is stopping"},
  };
  for (const TCase& c : cases) {
    TRunControl control;
    TFileOutput output(*Dir / "failed.txt");
    TRunInput input = Input();
    input.Control = &control;
    input.Format = &DefaultFormat();
    input.Output = &output;
    c.Set(input, control);
    const TRunOutcome outcome = RunReport(input);
    EXPECT_EQ(outcome.End, c.End) << c.Name << ": " << outcome.Message;
    EXPECT_EQ(outcome.ExitStatus(), c.Exit) << c.Name;
    EXPECT_EQ(outcome.HttpStatus(), c.Http) << c.Name;
    EXPECT_NE(outcome.Message.find(c.MessagePart), std::string::npos) << c.Name << ": " << outcome.Message;
    EXPECT_EQ(outcome.Message.find('\n'), std::string::npos) << c.Name;
    EXPECT_EQ(outcome.Pages, 0) << c.Name;
    EXPECT_EQ(output.Commits, 0) << c.Name;
    EXPECT_EQ(output.Discards, 1) << c.Name;
  }
}

TEST(RunOutcome, ExceptionsMapToOneOutcomeEach) {
  TRunControl shutdown;
  shutdown.Cancel("the server is stopping", TCancelCause::Shutdown);
  struct TCase {
    std::exception_ptr Failure;
    const TRunControl* Control;
    TRunEnd End;
    int Exit, Http;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {std::make_exception_ptr(EUsageError("--bills: expected")), nullptr, TRunEnd::UsageError, 2,
       400, "--bills: expected"},
      {std::make_exception_ptr(EParamError("pModelo", "pModelo: 9")), nullptr,
       TRunEnd::UsageError, 2, 400, "pModelo: 9"},
      {std::make_exception_ptr(ERunCancelled("the run was cancelled")), nullptr,
       TRunEnd::Cancelled, 1, 500, "the run was cancelled"},
      // Shut down by its cause, whatever the reason says.
      {std::make_exception_ptr(ERunCancelled("any reason")), &shutdown, TRunEnd::ShutDown, 1, 503,
       "any reason"},
      {std::make_exception_ptr(Exception("line one\nline two")), nullptr, TRunEnd::Failed, 1, 500,
       "line one\nline two"},
      {std::make_exception_ptr(std::runtime_error("bad")), nullptr, TRunEnd::Failed, 1, 500, "bad"},
      {std::make_exception_ptr(42), nullptr, TRunEnd::Failed, 1, 500,
       "the run failed for a reason it did not give"},
  };
  for (const TCase& c : cases) {
    const TRunOutcome outcome = OutcomeOfFailure(c.Failure, c.Control);
    EXPECT_EQ(outcome.End, c.End) << c.Message;
    EXPECT_EQ(outcome.ExitStatus(), c.Exit) << c.Message;
    EXPECT_EQ(outcome.HttpStatus(), c.Http) << c.Message;
    EXPECT_EQ(outcome.Message, c.Message);
  }
  EXPECT_EQ(TRunOutcome{}.ExitStatus(), 0);
  EXPECT_EQ(TRunOutcome{}.HttpStatus(), 200);
}

}  // namespace
}  // namespace zk
