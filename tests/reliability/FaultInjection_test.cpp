// Failures in the middle of a report run: the data-access layer failing its k-th call, a
// field missing from the bills dataset, an invalid final date. Every one must reach the
// caller of Imprimir as raised, leave the report object clean, and leave it fit for the next
// run, which prints exactly what a run without the failure prints. Leaks are left to the
// sanitizer build.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "host/data/FaultInjection.h"
#include "host/data/zkClientDataSet.h"
#include "host/data/zkSQL.h"
#include "platform/Exception.h"
#include "platform/Locale.h"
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
    FConnection = OpenConnection(Db->Path().string());
    SetDefaultConnection(FConnection.get());
  }
  void TearDown() override {
    TzkFaultInjector::Disarm();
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
  std::unique_ptr<TzkConnection> FConnection;
};

TEST_F(FaultInjectorTest, CountsEachKindOfCallInOrder) {
  // Disarmed: nothing is counted.
  TzkFaultInjector::Arm(0);
  TzkFaultInjector::Disarm();
  Select("select count(*) N from PESSOA");
  EXPECT_EQ(TzkFaultInjector::Calls(), 0);

  TzkFaultInjector::Arm(0);
  auto people = Select("select CODIGOPESSOA from PESSOA where CODIGOPESSOA = :c", VarArrayOf({1}));
  RefreshSQL(*people, VarArrayOf({2}), true);
  EXPECT_THAT(TzkFaultInjector::CallKinds(),
              ElementsAre(TzkFaultKind::ExecutarSQL, TzkFaultKind::Fetch, TzkFaultKind::RefreshSQL,
                          TzkFaultKind::Fetch));
  EXPECT_FALSE(TzkFaultInjector::Fired());
  EXPECT_EQ(people->FieldByName("CODIGOPESSOA").AsInteger(), 2);
}

TEST_F(FaultInjectorTest, FailsExactlyTheArmedCallOnce) {
  const std::string sql = "select CODIGOPESSOA from PESSOA where CODIGOPESSOA = :c";
  struct Case {
    const char* name;
    int64_t failAt;
    std::string message;
  } cases[] = {
      {"the ExecutarSQL call", 1, "Falha injetada na chamada 1 (ExecutarSQL)"},
      {"the fetch of ExecutarSQL", 2, "Falha injetada na chamada 2 (fetch)"},
      {"the RefreshSQL call", 3, "Falha injetada na chamada 3 (RefreshSQL)"},
      {"the fetch of RefreshSQL", 4, "Falha injetada na chamada 4 (fetch)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TzkFaultScope scope(c.failAt);
    std::unique_ptr<TzkClientDataSet> people;
    std::string message = Raised([&] { people = Select(sql, VarArrayOf({1})); });
    if (!people) {
      EXPECT_EQ(message, c.message);
      EXPECT_TRUE(TzkFaultInjector::Fired());
      people = Select(sql, VarArrayOf({1}));  // one fault per arming: this one goes through
    }
    message = Raised([&] { RefreshSQL(*people, VarArrayOf({2}), true); });
    if (c.failAt == 3) {
      // Refused before the statement runs: the dataset keeps the rows it had.
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(people->FieldByName("CODIGOPESSOA").AsInteger(), 1);
      RefreshSQL(*people, VarArrayOf({2}), true);
    } else if (c.failAt == 4) {
      // A failed fetch leaves the dataset open and empty, never half filled.
      EXPECT_EQ(message, c.message);
      EXPECT_TRUE(people->Active());
      EXPECT_TRUE(people->IsEmpty());
      RefreshSQL(*people, VarArrayOf({2}), true);
    } else {
      EXPECT_EQ(message, "(nothing raised)");
    }
    EXPECT_EQ(people->FieldByName("CODIGOPESSOA").AsInteger(), 2);
    EXPECT_TRUE(TzkFaultInjector::Fired());
  }
}

TEST_F(FaultInjectorTest, ScopeDisarmsWhenLeftByTheFault) {
  std::string message;
  try {
    TzkFaultScope scope(1);
    Select("select 1 N");
  } catch (const EDatabaseError& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, "Falha injetada na chamada 1 (ExecutarSQL)");
  EXPECT_FALSE(TzkFaultInjector::Armed());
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
    FHost = std::make_unique<TInProcessHost>(Db->Path());
    FReport = FHost->PrepareReport(GetParam().Model, GetParam().Tipo);
    FBaseline = FHost->Run(*FReport);
    ASSERT_FALSE(FBaseline.ErrorType.has_value()) << FBaseline.ErrorMessage;
    ASSERT_GT(FBaseline.Lines.size(), 10u) << "the fixture prints too little to test with";
    FBillsIndex = FReport->MainDataSet().IndexFieldNames();
    FBillsVisible = FReport->MainDataSet().RecordCount();
  }
  void TearDown() override {
    TzkFaultInjector::Disarm();
    FReport.reset();
    FHost.reset();
  }

  // The report object as a finished run must leave it, and the next run as the baseline.
  void ExpectCleanAndRecovered(const TRunRecord& failed) {
    const TReportState state = TInProcessHost::StateOf(*FReport);
    EXPECT_FALSE(state.HasAfterSectionHandler);
    EXPECT_TRUE(state.Section2Enabled);
    EXPECT_TRUE(state.Section3Enabled);
    EXPECT_EQ(state.LiveInstances, 0);
    // The bills dataset as a finished run leaves it: its order, and no range hiding rows.
    EXPECT_EQ(FReport->MainDataSet().IndexFieldNames(), FBillsIndex);
    EXPECT_EQ(FReport->MainDataSet().RecordCount(), FBillsVisible);
    // What was printed before the failure is what the baseline printed first.
    ASSERT_LE(failed.Lines.size(), FBaseline.Lines.size());
    EXPECT_TRUE(std::equal(failed.Lines.begin(), failed.Lines.end(), FBaseline.Lines.begin()));
    const TRunRecord next = FHost->Run(*FReport);
    EXPECT_FALSE(next.ErrorType.has_value()) << next.ErrorMessage;
    EXPECT_TRUE(SameTrace(next.Lines, FBaseline.Lines));
  }

  static inline TFixtureDatabase* Db = nullptr;
  std::unique_ptr<TInProcessHost> FHost;
  std::unique_ptr<TzkrwReport> FReport;
  TRunRecord FBaseline;
  std::string FBillsIndex;
  int FBillsVisible = 0;
};

TEST_P(ReportFailureTest, EveryDataAccessCallCanFail) {
  TzkFaultInjector::Arm(0);
  const TRunRecord counted = FHost->Run(*FReport);
  const std::vector<TzkFaultKind> calls = TzkFaultInjector::CallKinds();
  TzkFaultInjector::Disarm();
  ASSERT_TRUE(SameTrace(counted.Lines, FBaseline.Lines));
  ASSERT_THAT(calls, ::testing::Contains(TzkFaultKind::ExecutarSQL));
  ASSERT_THAT(calls, ::testing::Contains(TzkFaultKind::Fetch));
  if (std::string(GetParam().Tipo) == "Sai") {
    // The fiscal documents of outgoing bills are looked up again for each bill.
    ASSERT_THAT(calls, ::testing::Contains(TzkFaultKind::RefreshSQL));
  }

  int survived = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const int64_t k = static_cast<int64_t>(i) + 1;
    SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls.size()) + " (" +
                 FaultKindName(calls[i]) + ")");
    TRunRecord failed;
    {
      TzkFaultScope scope(k);
      failed = FHost->Run(*FReport);
      EXPECT_TRUE(TzkFaultInjector::Fired());
    }
    EXPECT_EQ(failed.ErrorType, typeid(EDatabaseError).name());
    EXPECT_EQ(failed.ErrorMessage, TzkFaultInjector::Message(k, calls[i]));
    ExpectCleanAndRecovered(failed);
    if (!HasFailure()) ++survived;
  }
  std::cout << Label(GetParam()) << ": " << calls.size() << " calls faulted, " << survived
            << " survived\n";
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
