/*
 * Runs the report module inside the test process and turns what it prints into lines of text that
 * tests can compare. A fixture database is created first, a host then opens it read-only, and
 * PrepareReport yields a report with its form values set and its bills filled. Run and RunAsHost
 * attach a recorder to that report, call the module through the report's handle and return the
 * lines with any library exception. The host's connection is also the default connection, which
 * its destructor clears, so the lifetimes of two hosts should not overlap.
 */
#include "tests/reliability/InProcessHost.h"

#include <fstream>
#include <typeinfo>

#include "app/fill/BillsFill.h"
#include "app/fill/BillsQuery.h"
#include "app/fill/DemoDatabase.h"
#include "app/form/ParamForm.h"
#include "host/report/zkrwBaseDll.h"
#include "platform/Exception.h"
#include "platform/dataset/Field.h"
#include "platform/os/DynamicLibrary.h"
#include "platform/os/Process.h"

namespace zk::reliability {

namespace fs = std::filesystem;

namespace {

// Used both to blank the parameters before a run and to write them into each section line, so a
// name added here takes part in both.
constexpr const char* kWrittenValues[] = {"R1", "R2", "R3", "R4",  "R5",
                                          "R6", "R7", "R8", "pNF", "pDuplicata"};

// Records a run as lines of text, pages counted from the run's first page.
class TRunRecorder : public TzkReportObserver {
 public:
  // The page count is taken before the run: with 3 pages already printed FFirstPage is 4, and a
  // section on page 5 is recorded as page 2. Repeated runs on one report can therefore be compared
  // line by line.
  TRunRecorder(TzkrwReport& report, std::vector<std::string>& lines)
      : FReport(report), FLines(lines), FFirstPage(report.PageCount() + 1) {
    report.AddObserver(*this);
  }
  ~TRunRecorder() override { FReport.RemoveObserver(*this); }
  TRunRecorder(const TRunRecorder&) = delete;
  TRunRecorder& operator=(const TRunRecorder&) = delete;

  void SectionPrinted(const TzkrwReport& report, const TzkPrintedSection& s) override {
    std::string line =
        "section " + std::to_string(s.Section) + " page " + std::to_string(s.Page - FFirstPage + 1);
    for (const char* name : kWrittenValues) {
      line += std::string(" ") + name + "=" + report.GetParams().GetValues(name);
    }
    // The sign is the label's state at the moment the section prints, + for active and - for
    // inactive.
    for (const auto& label : report.Labels()) {
      line += " " + label->Name() + (label->Active ? "+" : "-");
    }
    FLines.push_back(std::move(line));
  }
  void PageEndRequested() override { FLines.push_back("page_end"); }
  void Progress(int done, int total) override {
    FLines.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
  }
  void Message(TzkTipoMensagem kind, const std::string& text) override {
    FLines.push_back("message " + std::to_string(static_cast<int>(kind)) + " " + text);
  }

 private:
  TzkrwReport& FReport;
  std::vector<std::string>& FLines;
  int FFirstPage;
};

fs::path ModulePath() {
  return fs::path(ZK_BINARY_DIR) / "lib" / (std::string("zkfisorconferenciaduplic") + os::LibrarySuffix());
}
fs::path DefinitionPath() {
  return fs::path(ZK_SOURCE_DIR) / "reports" / "conferencia_duplicatas.json";
}

}  // namespace

TFixtureDatabase::TFixtureDatabase(const std::string& name, int bills, uint64_t seed) {
  // The process id keeps test programs running at the same time apart; within one process, each
  // live fixture needs its own name.
  FPath = fs::path(ZK_BINARY_DIR) / "tests-tmp" / "reliability" /
          (name + "_" + std::to_string(os::ProcessId()) + ".db");
  fs::create_directories(FPath.parent_path());
  fs::remove(FPath);
  TDemoOptions options;
  options.Database = FPath.string();
  options.Bills = bills;
  options.Seed = seed;
  options.Schema = fs::path(ZK_SOURCE_DIR) / "reports" / "schema.sql";
  CreateDemoDatabase(options);
}

TFixtureDatabase::~TFixtureDatabase() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove(FPath, ignored);
}

TInProcessHost::TInProcessHost(const fs::path& database, TzkFaultInjector* injector)
    : FDefinition(LoadDefinitionFile(DefinitionPath())),
      FModule(TReportModule::Load(ModulePath())) {
  TzkOpenOptions options;
  options.ReadOnly = true;
  FConnection = OpenConnection(database.string(), options);
  // Wrapping comes before the registration below, so code using the default connection meets the
  // injected faults too.
  if (injector != nullptr) FConnection = WrapWithFaults(std::move(FConnection), *injector);
  SetDefaultConnection(FConnection.get());
}

TInProcessHost::~TInProcessHost() {
  // This body runs before the members are destroyed, so the default never points to a freed
  // connection.
  SetDefaultConnection(nullptr);
}

std::unique_ptr<TzkrwReport> TInProcessHost::PrepareReport(
    const std::string& model, const std::string& tipo,
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<TParamAssignment> visits = {
      {"pTipo", tipo},
      {"pModelo", model},
      {"pDataInicial", kDataInicial},
      {"pDataFinal", kDataFinal},
  };
  for (const auto& [name, value] : extra)
    visits.push_back({name, value});
  const TFormRequest request =
      CheckAssignments(FDefinition, visits, true, [](const std::string&) {});
  auto report = std::make_unique<TzkrwReport>(FDefinition.Definition);
  RunParamForm(*report, FDefinition, FModule.ReportClass(), request);
  ApplyTexts(*report, FDefinition);
  // The query reads the parameters as the form left them, so it must be built after RunParamForm.
  std::string sql = BuildBillsQuery(FDefinition, report->GetParams(), tipo);
  FillBills(*report, *FConnection, sql);
  // Keyed by address for RunAsHost; a later report at a reused address overwrites the old entry.
  FBillsSql[report.get()] = std::move(sql);
  return report;
}

TRunRecord TInProcessHost::Run(TzkrwReport& report) {
  for (const char* name : kWrittenValues)
    report.GetParams().SetValues(name, "");
  TRunRecord record;
  {
    TRunRecorder recorder(report, record.Lines);
    try {
      FModule.Imprimir(report.Handle());
    } catch (const Exception& e) {
      record.ErrorType = typeid(e).name();
      record.ErrorMessage = e.Message();
    }
    // Finish runs while the recorder is still attached, so whatever closing the last page reports
    // is recorded as well.
    report.Finish();
  }
  return record;
}

TRunRecord TInProcessHost::RunAsHost(TzkrwReport& report) {
  for (const char* name : kWrittenValues)
    report.GetParams().SetValues(name, "");
  TRunRecord record;
  {
    TRunRecorder recorder(report, record.Lines);
    try {
      FConnection->BeginReadOnlyTransaction();
      try {
        // Declared inside the inner try, so on an exception it is destroyed before the rollback.
        // For an unknown report, at() throws std::out_of_range.
        TBillsFill bills(report, *FConnection, FBillsSql.at(&report));
        FModule.Imprimir(report.Handle());
        bills.Complete();
        FConnection->Commit();
      } catch (...) {
        FConnection->Rollback();
        throw;
      }
    } catch (const Exception& e) {
      record.ErrorType = typeid(e).name();
      record.ErrorMessage = e.Message();
    }
    report.Finish();
  }
  return record;
}

TReportState TInProcessHost::StateOf(TzkrwReport& report) {
  TReportState state;
  state.HasAfterSectionHandler = static_cast<bool>(report.OnAfterSection());
  state.Section2Enabled = report.GetSections(2).Enabled;
  state.Section3Enabled = report.GetSections(3).Enabled;
  // This count covers the whole process, not just this report.
  state.LiveInstances = TzkrwBaseDll::LiveInstances();
  return state;
}

std::vector<std::string> FieldNames(TClientDataSet& dataset) {
  std::vector<std::string> names;
  for (int i = 0; i < dataset.FieldCount(); ++i)
    names.push_back(dataset.Fields(i).FieldName());
  return names;
}

TDataPacketPtr WithoutField(TClientDataSet& bills, const std::string& field) {
  TClientDataSet copy;
  const TFieldDefs& defs = bills.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    if (defs[i].Name != field) copy.FieldDefs().Add(defs[i]);
  }
  copy.CreateDataSet();
  bills.First();
  while (!bills.Eof()) {
    copy.Append();
    for (int i = 0; i < copy.FieldCount(); ++i) {
      TField& target = copy.Fields(i);
      // Matched by name because positions shift: without B, field C of A, B, C moves from index 2
      // to 1.
      target.SetAsVariant(bills.FieldByName(target.FieldName()).AsVariant());
    }
    copy.Post();
    bills.Next();
  }
  // The copy loop moved the caller's cursor to the end; it is left on the first row, not where it
  // was before.
  bills.First();
  return copy.GetData();
}

}  // namespace zk::reliability
