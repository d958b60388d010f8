// Failures in the middle of a report run: a call of the data-access layer failing (through a
// connection wrapper that fails its k-th call, on the run's connection or on a reader that runs
// ahead of it), a field missing from the bills dataset, an invalid final date. A failure of the
// run's own calls must reach the caller of Imprimir as raised; a failure of what runs ahead
// must not be seen at all (the run does the work itself). Either way the report object is left
// clean and fit for the next run, which prints exactly what a run without the failure prints.
// Leaks are left to the sanitizer build.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "tests/support/FaultInjection.h"
#include "host/data/zkClientDataSet.h"
#include "host/data/zkSQL.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
#include "platform/Parallel.h"
#include "platform/Variant.h"
#include "tests/reliability/InProcessHost.h"

namespace zk::reliability {
namespace {

using ::testing::ElementsAre;

// ---- The injector itself ------------------------------------------------------------------

class FaultInjectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Db = new TFixtureDatabase("injector", 6); }
  static void TearDownTestSuite() {
    delete Db;
    Db = nullptr;
  }
  void SetUp() override {
    SetUserLocale("pt_BR");
    FConnection = WrapWithFaults(OpenConnection(Db->Path().string()), FInjector);
    SetDefaultConnection(FConnection.get());
  }
  void TearDown() override {
    FInjector.Disarm();
    SetDefaultConnection(nullptr);
  }

  static std::unique_ptr<TzkClientDataSet> Select(const std::string& sql,
                                                  const Variant& params = Variant()) {
    return CheckedCast<TzkClientDataSet>(
        ExecutarSQL(sql, params, true, true, -1, "", nullptr, true));
  }
  static std::string Raised(const std::function<void()>& call) {
    try {
      call();
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return "(nothing raised)";
  }

  static inline TFixtureDatabase* Db = nullptr;
  TzkFaultInjector FInjector;
  std::unique_ptr<TzkConnection> FConnection;
};

TEST_F(FaultInjectorTest, CountsEachKindOfCallInOrderOnItsChannel) {
  // Disarmed: nothing is counted.
  FInjector.Arm(0, 0);
  FInjector.Disarm();
  Select("select count(*) N from PESSOA");
  EXPECT_THAT(FInjector.CallKinds(0), ElementsAre());

  FInjector.Arm(0, 0);
  auto people = Select("select CODIGOPESSOA from PESSOA where CODIGOPESSOA = :c", VarArrayOf({1}));
  RefreshSQL(*people, VarArrayOf({2}), true);
  EXPECT_THAT(FInjector.CallKinds(0),
              ElementsAre(TzkFaultKind::Prepare, TzkFaultKind::Execute, TzkFaultKind::Fetch,
                          TzkFaultKind::Execute, TzkFaultKind::Fetch));
  EXPECT_FALSE(FInjector.Fired());
  EXPECT_EQ(people->FieldByName("CODIGOPESSOA").AsInteger(), 2);

  // A snapshot reader counts on a channel of its own.
  FConnection->BeginReadOnlyTransaction();
  std::unique_ptr<TzkConnection> reader = FConnection->OpenSnapshotReader();
  ASSERT_NE(reader, nullptr);
  TzkClientDataSet read;
  reader->Prepare("select 1 N")->ExecuteInto({}, read);
  FConnection->Rollback();
  EXPECT_EQ(FInjector.Channels(), 2);
  EXPECT_EQ(FInjector.CallKinds(0).back(), TzkFaultKind::OpenReader);
  EXPECT_THAT(FInjector.CallKinds(1),
              ElementsAre(TzkFaultKind::Prepare, TzkFaultKind::Execute, TzkFaultKind::Fetch));
}

TEST_F(FaultInjectorTest, FailsExactlyTheArmedCallOnce) {
  const std::string sql = "select CODIGOPESSOA from PESSOA where CODIGOPESSOA = :c";
  struct Case {
    const char* name;
    int64_t failAt;
    std::string message;
  } cases[] = {
      {"the prepare of ExecutarSQL", 1, "Falha injetada na chamada 1 (prepare)"},
      {"the execution of ExecutarSQL", 2, "Falha injetada na chamada 2 (execute)"},
      {"the fetch of ExecutarSQL", 3, "Falha injetada na chamada 3 (fetch)"},
      {"the execution of RefreshSQL", 4, "Falha injetada na chamada 4 (execute)"},
      {"the fetch of RefreshSQL", 5, "Falha injetada na chamada 5 (fetch)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TzkFaultScope scope(FInjector, 0, c.failAt);
    std::unique_ptr<TzkClientDataSet> people;
    std::string message = Raised([&] { people = Select(sql, VarArrayOf({1})); });
    if (!people) {
      EXPECT_EQ(message, c.message);
      EXPECT_TRUE(FInjector.Fired());
      people = Select(sql, VarArrayOf({1}));  // one fault per arming: this one goes through
    }
    message = Raised([&] { RefreshSQL(*people, VarArrayOf({2}), true); });
    if (c.failAt == 4) {
      // Refused before the statement runs: the dataset keeps the rows it had.
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(people->FieldByName("CODIGOPESSOA").AsInteger(), 1);
      RefreshSQL(*people, VarArrayOf({2}), true);
    } else if (c.failAt == 5) {
      // A failed fetch leaves the dataset open and empty, never half filled.
      EXPECT_EQ(message, c.message);
      EXPECT_TRUE(people->Active());
      EXPECT_TRUE(people->IsEmpty());
      RefreshSQL(*people, VarArrayOf({2}), true);
    } else {
      EXPECT_EQ(message, "(nothing raised)");
    }
    EXPECT_EQ(people->FieldByName("CODIGOPESSOA").AsInteger(), 2);
    EXPECT_TRUE(FInjector.Fired());
  }
  EXPECT_EQ(TzkFaultInjector::Message(2, 7, TzkFaultKind::OpenReader),
            "Falha injetada na chamada 7 do leitor 2 (open reader)");
}

TEST_F(FaultInjectorTest, ScopeDisarmsWhenLeftByTheFault) {
  std::string message;
  try {
    TzkFaultScope scope(FInjector, 0, 1);
    Select("select 1 N");
  } catch (const EDatabaseError& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, "Falha injetada na chamada 1 (prepare)");
  EXPECT_FALSE(FInjector.Armed());
  EXPECT_EQ(Select("select 1 N")->FieldByName("N").AsInteger(), 1);
}

// ---- Report runs ----------------------------------------------------------------------------

struct TModelTipo {
  const char* Model;
  const char* Tipo;
};

std::string Label(const TModelTipo& c) {
  return std::string("model ") + c.Model + " " + c.Tipo;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Two traces are the same; on a difference, names the first line that differs.
::testing::AssertionResult SameTrace(const std::vector<std::string>& actual,
                                     const std::vector<std::string>& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "traces differ at line " << (a - actual.begin()) + 1 << " (" << actual.size()
         << " lines against " << expected.size()
         << "):\n  got:      " << (a == actual.end() ? "(end)" : *a)
         << "\n  expected: " << (e == expected.end() ? "(end)" : *e);
}

class ReportFailureTest : public ::testing::TestWithParam<TModelTipo> {
 protected:
  static void SetUpTestSuite() { Db = new TFixtureDatabase("faults", 40); }
  static void TearDownTestSuite() {
    delete Db;
    Db = nullptr;
  }
  void SetUp() override {
    SetUserLocale("pt_BR");
    FHost = std::make_unique<TInProcessHost>(Db->Path(), &FInjector);
    FReport = FHost->PrepareReport(GetParam().Model, GetParam().Tipo);
    FBaseline = FHost->Run(*FReport);
    ASSERT_FALSE(FBaseline.ErrorType.has_value()) << FBaseline.ErrorMessage;
    ASSERT_GT(FBaseline.Lines.size(), 10u) << "the fixture prints too little to test with";
    FBillsIndex = FReport->MainDataSet().IndexFieldNames();
    FBillsVisible = FReport->MainDataSet().RecordCount();
  }
  void TearDown() override {
    FInjector.Disarm();
    FReport.reset();
    FHost.reset();
  }

  // The report object as a finished run must leave it, and the next run as the baseline.
  void ExpectCleanAndRecovered(const TRunRecord& failed, bool asHost = false) {
    const TReportState state = TInProcessHost::StateOf(*FReport);
    EXPECT_FALSE(state.HasAfterSectionHandler);
    EXPECT_TRUE(state.Section2Enabled);
    EXPECT_TRUE(state.Section3Enabled);
    EXPECT_EQ(state.LiveInstances, 0);
    // The bills dataset as a finished run leaves it: its order, and no range hiding rows. A
    // run as the host makes it fills the bills itself, and one that failed before the fill
    // ended stopped the fill: its bills are empty then, or not even open.
    TzkClientDataSet& bills = FReport->MainDataSet();
    if (!asHost || (bills.Active() && !bills.IsEmpty())) {
      EXPECT_EQ(bills.IndexFieldNames(), FBillsIndex);
      EXPECT_EQ(bills.RecordCount(), FBillsVisible);
    }
    // What was printed before the failure is what the baseline printed first.
    ASSERT_LE(failed.Lines.size(), FBaseline.Lines.size());
    EXPECT_TRUE(std::equal(failed.Lines.begin(), failed.Lines.end(), FBaseline.Lines.begin()));
    const TRunRecord next = asHost ? FHost->RunAsHost(*FReport) : FHost->Run(*FReport);
    EXPECT_FALSE(next.ErrorType.has_value()) << next.ErrorMessage;
    EXPECT_TRUE(SameTrace(next.Lines, FBaseline.Lines));
  }

  // Whether a fault of this call is the run-ahead's: a reader's, or the opening of one. The
  // run then does the work itself, and prints what it prints without the fault.
  static bool Ahead(int channel, TzkFaultKind kind) {
    return channel > 0 || kind == TzkFaultKind::OpenReader;
  }

  static inline TFixtureDatabase* Db = nullptr;
  TzkFaultInjector FInjector;
  std::unique_ptr<TInProcessHost> FHost;
  std::unique_ptr<TzkrwReport> FReport;
  TRunRecord FBaseline;
  std::string FBillsIndex;
  int FBillsVisible = 0;
};

// Run as zkhost runs it (a transaction, the bills filled ahead, the lookups run ahead), with
// helper threads whatever the machine, every call of every channel fails once.
TEST_P(ReportFailureTest, EveryDataAccessCallCanFail) {
  THelperThreadsScope helpers(4);
  FInjector.Arm(0, 0);
  const TRunRecord counted = FHost->RunAsHost(*FReport);
  std::vector<std::vector<TzkFaultKind>> channels;
  for (int c = 0; c < FInjector.Channels(); ++c) channels.push_back(FInjector.CallKinds(c));
  FInjector.Disarm();
  ASSERT_FALSE(counted.ErrorType.has_value()) << counted.ErrorMessage;
  ASSERT_TRUE(SameTrace(counted.Lines, FBaseline.Lines));
  ASSERT_THAT(channels[0], ::testing::Contains(TzkFaultKind::Prepare));
  ASSERT_THAT(channels[0], ::testing::Contains(TzkFaultKind::Fetch));
  // The bills are filled on a reader; the document lookups of "Sai", and the bill values of
  // the synthetic model, run ahead on one more each.
  const bool lookups = std::string(GetParam().Tipo) == "Sai";
  const bool values = std::string(GetParam().Model) == "2";
  ASSERT_EQ(channels.size(), 2u + (lookups ? 1 : 0) + (values ? 1 : 0));

  int faulted = 0, raised = 0, absorbed = 0, unreached = 0;
  for (size_t c = 0; c < channels.size(); ++c) {
    const int channel = static_cast<int>(c);
    for (size_t i = 0; i < channels[c].size(); ++i) {
      const int64_t k = static_cast<int64_t>(i) + 1;
      const TzkFaultKind kind = channels[c][i];
      SCOPED_TRACE(TzkFaultInjector::Message(channel, k, kind) + " of " +
                   std::to_string(channels[c].size()));
      TRunRecord failed;
      bool fired = false;
      {
        TzkFaultScope scope(FInjector, channel, k);
        failed = FHost->RunAsHost(*FReport);
        fired = FInjector.Fired();
      }
      ++faulted;
      if (Ahead(channel, kind)) {
        // A reader may end before its last calls when the walk needs no more of it.
        if (!fired) {
          EXPECT_GT(channel, 0);
          ++unreached;
        } else {
          ++absorbed;
        }
        EXPECT_FALSE(failed.ErrorType.has_value()) << failed.ErrorMessage;
        EXPECT_TRUE(SameTrace(failed.Lines, FBaseline.Lines));
      } else {
        EXPECT_TRUE(fired);
        EXPECT_EQ(failed.ErrorType, typeid(EDatabaseError).name());
        EXPECT_EQ(failed.ErrorMessage, TzkFaultInjector::Message(channel, k, kind));
        ++raised;
      }
      ExpectCleanAndRecovered(failed, true);
    }
  }
  std::cout << Label(GetParam()) << ": " << faulted << " calls faulted on " << channels.size()
            << " channels: " << raised << " raised to the caller, " << absorbed
            << " absorbed by the run-ahead, " << unreached << " not reached"
            << (HasFailure() ? " (with failures)" : "") << "\n";
}

TEST_P(ReportFailureTest, AFieldMissingFromTheBillsFailsByItsName) {
  TzkClientDataSet& bills = FReport->MainDataSet();
  const TDataPacketPtr complete = bills.GetData();
  int failing = 0;
  for (const std::string& field : FieldNames(bills)) {
    SCOPED_TRACE("without " + field);
    bills.SetData(WithoutField(bills, field));
    const TRunRecord failed = FHost->Run(*FReport);
    bills.SetData(complete);
    if (failed.ErrorType.has_value()) {
      ++failing;
      EXPECT_EQ(*failed.ErrorType, typeid(EDatabaseError).name());
      const std::string prefix = "Field '", suffix = "' not found";
      const std::string& m = failed.ErrorMessage;
      EXPECT_TRUE(m.size() == prefix.size() + field.size() + suffix.size() &&
                  m.rfind(prefix, 0) == 0 &&
                  EqualsNoCase(m.substr(prefix.size(), field.size()), field) &&
                  m.substr(prefix.size() + field.size()) == suffix)
          << m;
      ExpectCleanAndRecovered(failed);
    } else {
      const TRunRecord next = FHost->Run(*FReport);
      EXPECT_TRUE(SameTrace(next.Lines, FBaseline.Lines));
    }
  }
  // The company code is read by every printout.
  EXPECT_GT(failing, 0);
}

// The analytical and synthetic queries bound the period with the date 0 for a text that is
// no date, so they find no installment and the final date is never converted: those runs
// end without an error. The super-synthetic query converts the date and fails.
TEST_P(ReportFailureTest, AnInvalidFinalDateIsForgottenByTheNextRun) {
  const bool converts = std::string(GetParam().Model) == "3";
  for (const char* date : {"31/02/2026", "30/06/2025x", "hoje"}) {
    SCOPED_TRACE(date);
    FReport->GetParams().SetValues("pDataFinal", date);
    const TRunRecord failed = FHost->Run(*FReport);
    FReport->GetParams().SetValues("pDataFinal", kDataFinal);
    if (converts) {
      ASSERT_TRUE(failed.ErrorType.has_value());
      EXPECT_EQ(*failed.ErrorType, typeid(EConvertError).name());
      EXPECT_EQ(failed.ErrorMessage, std::string("'") + date + "' is not a valid date");
      ExpectCleanAndRecovered(failed);
    } else {
      EXPECT_FALSE(failed.ErrorType.has_value()) << failed.ErrorMessage;
      const TRunRecord next = FHost->Run(*FReport);
      EXPECT_TRUE(SameTrace(next.Lines, FBaseline.Lines));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllModels, ReportFailureTest,
                         ::testing::Values(TModelTipo{"1", "Sai"}, TModelTipo{"1", "Ent"},
                                           TModelTipo{"2", "Sai"}, TModelTipo{"2", "Ent"},
                                           TModelTipo{"3", "Sai"}, TModelTipo{"3", "Ent"}),
                         [](const auto& info) {
                           return std::string("Model") + info.param.Model + info.param.Tipo;
                         });

}  // namespace
}  // namespace zk::reliability
