#pragma once

// An in-process host for the reliability tests: the report definition of reports/, the module
// loaded as the host loads it, a demo database, and report objects prepared exactly as zkhost prepares
// them (parameter form driven with the run's parameters, bills dataset filled by the
// definition's query). A run calls the module's Imprimir and records what it printed.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/form/DefinitionLoader.h"
#include "app/load/ModuleLoader.h"
#include "host/data/Connection.h"
#include "tests/support/FaultInjection.h"
#include "host/report/zkrwReport.h"
#include "platform/dataset/ClientDataSet.h"

namespace zk::reliability {

// The demo period of the fixture databases, in pt_BR.
inline constexpr const char* kDataInicial = "01/01/2025";
inline constexpr const char* kDataFinal = "30/06/2025";

// A demo database (zkhost demo-db) in a file of its own, removed when the object dies.
class TFixtureDatabase {
 public:
  TFixtureDatabase(const std::string& name, int bills, uint64_t seed = 7);
  ~TFixtureDatabase();
  TFixtureDatabase(const TFixtureDatabase&) = delete;
  TFixtureDatabase& operator=(const TFixtureDatabase&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

// What one call of Imprimir printed, as lines of text: one per printed section (its number,
// its page counted from the run's first, R1 to R8, pNF, pDuplicata, and the labels), page end
// requested, progress and message; and the exception that reached the caller, if any.
struct TRunRecord {
  std::vector<std::string> Lines;
  std::optional<std::string> ErrorType;  // demangled-free typeid name of the exception
  std::string ErrorMessage;
};

// The state a run must leave the report object in, whatever happened during it.
struct TReportState {
  bool HasAfterSectionHandler = false;
  bool Section2Enabled = true;
  bool Section3Enabled = true;
  int LiveInstances = 0;
};

// One host: definition, module and a read-only connection to a database, set as the default
// connection for as long as the host lives; with an injector, the connection is wrapped by it
// (tests/support/FaultInjection.h).
class TInProcessHost {
 public:
  explicit TInProcessHost(const std::filesystem::path& database,
                          TzkFaultInjector* injector = nullptr);
  ~TInProcessHost();
  TInProcessHost(const TInProcessHost&) = delete;
  TInProcessHost& operator=(const TInProcessHost&) = delete;

  // A report object prepared for a run of `model` and `tipo` over the demo period, with the
  // extra (name, value) visits of the parameter form after the usual ones. Made with new
  // (its handle must exist); it must die before the host.
  std::unique_ptr<TzkrwReport> PrepareReport(
      const std::string& model, const std::string& tipo,
      const std::vector<std::pair<std::string, std::string>>& extra = {});

  // Runs the module on `report`: clears the values the printouts write (R1 to R8, pNF,
  // pDuplicata), as a fresh report object has them, then calls Imprimir and closes the last
  // page. Every exception of the class library is caught and recorded.
  TRunRecord Run(TzkrwReport& report);
  // Run as zkhost runs the module: inside one read-only transaction, the bills filled again
  // beside the module's first statement (TBillsFill), so that everything that can run ahead
  // does. REQUIRES a report made by PrepareReport.
  TRunRecord RunAsHost(TzkrwReport& report);

  static TReportState StateOf(TzkrwReport& report);

  const TLoadedDefinition& Definition() const { return FDefinition; }
  const TReportModule& Module() const { return FModule; }

 private:
  TLoadedDefinition FDefinition;
  TReportModule FModule;
  std::unique_ptr<TzkConnection> FConnection;
  std::map<const TzkrwReport*, std::string> FBillsSql;  // by report made
};

// The bills dataset's content with one field left out (its rows otherwise the same).
TDataPacketPtr WithoutField(TClientDataSet& bills, const std::string& field);

// The names of the fields of a dataset, in order.
std::vector<std::string> FieldNames(TClientDataSet& dataset);

}  // namespace zk::reliability
