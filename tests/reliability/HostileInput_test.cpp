// Hostile parameter values through the real program (zkhost print --format trace): quotes,
// statement separators, comments, "or 1=1", "union select", very long texts, control
// characters, invalid UTF-8, negative and huge numbers, impossible dates. Each value either
// prints exactly what its text describes, or is refused with a one-line message; the program
// never crashes, and the database file is byte for byte what it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/os/Process.h"
#include "tests/app/ZkhostRun.h"

namespace zk::reliability {
namespace {

namespace fs = std::filesystem;
using test::RunZkhost;
using test::TRun;

// How the form reads a parameter, which decides what a hostile text can be. Bill numbers are
// keys that the form rewrites into a list of quoted, padded numbers when their editor is left.
enum class TKind { Codes, Keys, Numbers, Date, Choice };

// What a run must come to.
enum class TOutcome {
  Refused,     // exit 2, one line "zkhost: parameter <name>...", nothing printed
  Failed,      // exit 1, one line "zkhost: ...", nothing printed
  Nothing,     // exit 0, no bill matches: no section printed
  Everything,  // exit 0, the same trace as without the parameter
};

struct TPayload {
  const char* Label;
  std::string Text;
  TOutcome Codes, Keys, Numbers, Date, Choice;
};

std::string Repeat(const std::string& piece, int times, const std::string& separator = "") {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += (i > 0 ? separator : "") + piece;
  return out;
}

std::string Ranges(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i)
    out += std::to_string(i) + ".." + std::to_string(i) + ";";
  return out;
}

constexpr TOutcome R = TOutcome::Refused;
constexpr TOutcome F = TOutcome::Failed;
constexpr TOutcome N = TOutcome::Nothing;
constexpr TOutcome E = TOutcome::Everything;

// No item of a payload is a key, number or code that the fixture holds, unless its outcome
// says so. Bill keys of the fixture are small integers, bill numbers six digits.
const std::vector<TPayload>& Payloads() {
  static const std::vector<TPayload> payloads = {
      // label, text, then the outcome for codes, keys, bill numbers, dates, choices
      {"a lone quote", "'", R, F, N, R, R},
      {"a quote breaking out", "0' or '1'='1", R, N, N, R, R},
      {"or 1=1", "0 or 1=1", R, N, N, R, R},
      {"a second statement", "0; drop table PESSOA", R, N, N, R, R},
      {"a statement after a quote", "'; delete from DUPLICATASai; --", R, F, N, R, R},
      {"a line comment", "0 --", R, N, N, R, R},
      {"a block comment", "0 /* */ or 1=1", R, N, N, R, R},
      {"union select", "0 union select CODIGOPESSOA from PESSOA", R, N, N, R, R},
      {"doubled quotes", "'0'' or ''1''=''1'", R, N, N, R, R},
      {"a backslash escape", "0\\' or 1=1 --", R, N, N, R, R},
      {"attach a file", "0;attach database '/tmp/zk_hostile.db' as x", R, N, N, R, R},
      {"a pragma", "0;pragma writable_schema=1", R, N, N, R, R},
      {"a like wildcard", "%", R, N, N, R, R},
      {"a placeholder", ":pTipo", R, N, N, R, R},
      {"a very long text", std::string(100000, 'x'), R, N, N, R, R},
      {"many negative codes", Repeat("-7", 5000, ";"), N, N, N, R, R},
      {"thousands of ranges", Ranges(3000), E, E, N, R, R},
      {"control characters", "0\x01\x07\x1b[2J", R, N, N, R, R},
      {"a newline", "0\nor 1=1", R, N, N, R, R},
      {"a carriage return and colour", "0\r\x1b[31m", R, N, N, R, R},
      {"invalid UTF-8", "\xff\xfe\xc3(", R, N, N, R, R},
      {"an overlong quote", "\xc0\xa7 or 1=1", R, N, N, R, R},
      {"a negative number", "-1", N, N, N, R, R},
      {"a huge number", "99999999999999999999", R, N, N, R, R},
      {"the lowest 64-bit number", "-9223372036854775808", R, N, N, R, R},
      {"a reversed range", "10..1", N, N, N, R, R},
      {"an impossible date", "31/02/2026", R, N, N, R, R},
      {"day zero", "00/01/2025", R, N, N, R, R},
      {"an ISO date", "2025-06-30", R, N, N, R, R},
      {"separators only", ";;;", E, E, E, R, R},
      {"blanks only", "   ", E, E, E, R, R},
      {"a range of everything", "-5..999999", E, E, N, R, R},
  };
  return payloads;
}

struct TTarget {
  const char* Param;
  TKind Kind;
  const char* Tipo;
};

TOutcome Expected(const TPayload& p, TKind kind) {
  switch (kind) {
    case TKind::Codes:
      return p.Codes;
    case TKind::Keys:
      return p.Keys;
    case TKind::Numbers:
      return p.Numbers;
    case TKind::Date:
      return p.Date;
    case TKind::Choice:
      return p.Choice;
  }
  return p.Choice;
}

std::vector<std::string> PrintArgs(const std::string& db, const std::string& tipo) {
  return {"print", "--db",
          db,      "--format",
          "trace", "--quiet",
          "-p",    "pTipo=" + tipo,
          "-p",    "pDataInicial=01/01/2025",
          "-p",    "pDataFinal=30/06/2025"};
}

// A one-line message: text, then exactly one newline, and no other control character.
bool IsOneCleanLine(const std::string& text) {
  if (text.size() < 2 || text.back() != '\n') return false;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == '\x7f') return false;
  }
  return true;
}

class HostileInputTest : public ::testing::TestWithParam<TTarget> {
 protected:
  static void SetUpTestSuite() {
    Dir = new std::string(test::TempDir("reliability_hostile_" + std::to_string(os::ProcessId())));
    Db = new std::string(*Dir + "/demo.db");
    const TRun made = RunZkhost({"demo-db", *Db, "--bills", "40", "--seed", "7", "--quiet"});
    ASSERT_EQ(made.Status, 0) << made.Err;
    Original = new std::string(test::ReadFile(*Db));
    References = new std::map<std::string, std::string>;
    for (const char* tipo : {"Sai", "Ent"}) {
      const TRun reference = RunZkhost(PrintArgs(*Db, tipo));
      ASSERT_EQ(reference.Status, 0) << reference.Err;
      ASSERT_NE(reference.Out.find("\"event\":\"section\""), std::string::npos);
      (*References)[tipo] = reference.Out;
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*Dir);
    delete Dir;
    delete Db;
    delete Original;
    delete References;
  }

  static inline std::string* Dir = nullptr;
  static inline std::string* Db = nullptr;
  static inline std::string* Original = nullptr;
  static inline std::map<std::string, std::string>* References = nullptr;
};

TEST_P(HostileInputTest, EachValuePrintsWhatItSaysOrIsRefused) {
  const TTarget& target = GetParam();
  int tried = 0;
  for (const TPayload& p : Payloads()) {
    SCOPED_TRACE(std::string(target.Param) + ": " + p.Label);
    std::vector<std::string> args = PrintArgs(*Db, target.Tipo);
    args.push_back("-p");
    args.push_back(std::string(target.Param) + "=" + p.Text);
    const TRun run = RunZkhost(args);
    ++tried;
    ASSERT_LT(run.Status, 128) << "killed by signal " << run.Status - 128 << "\n" << run.Err;
    switch (Expected(p, target.Kind)) {
      case TOutcome::Refused:
        EXPECT_EQ(run.Status, 2) << run.Err;
        EXPECT_TRUE(IsOneCleanLine(run.Err)) << run.Err;
        EXPECT_EQ(run.Err.rfind("zkhost: parameter " + std::string(target.Param), 0), 0u)
            << run.Err;
        EXPECT_EQ(run.Out, "");
        break;
      case TOutcome::Failed:
        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_TRUE(IsOneCleanLine(run.Err)) << run.Err;
        EXPECT_EQ(run.Err.rfind("zkhost: ", 0), 0u) << run.Err;
        EXPECT_EQ(run.Out.find("\"event\":\"section\""), std::string::npos);
        break;
      case TOutcome::Nothing:
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(run.Out.find("\"event\":\"section\""), std::string::npos)
            << run.Out.substr(0, 400);
        break;
      case TOutcome::Everything:
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(run.Out, References->at(target.Tipo));
        break;
    }
  }
  // Every run opened the file read-only: not a byte of it changed, and no journal was left.
  EXPECT_EQ(test::ReadFile(*Db), *Original);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(*Dir))
    ++files;
  EXPECT_EQ(files, 1u);
  std::cout << target.Param << ": " << tried << " hostile values tried\n";
}

INSTANTIATE_TEST_SUITE_P(EveryParameter, HostileInputTest,
                         ::testing::Values(TTarget{"pCodigoEmpresa", TKind::Codes, "Sai"},
                                           TTarget{"pCodigoEstab", TKind::Codes, "Sai"},
                                           TTarget{"pCodigoPessoa", TKind::Codes, "Ent"},
                                           TTarget{"pChaveDuplicataSai", TKind::Keys, "Sai"},
                                           TTarget{"pNumeroDuplicataSai", TKind::Numbers, "Sai"},
                                           TTarget{"pChaveDuplicataEnt", TKind::Keys, "Ent"},
                                           TTarget{"pNumeroDuplicataEnt", TKind::Numbers, "Ent"},
                                           TTarget{"pDataInicial", TKind::Date, "Sai"},
                                           TTarget{"pDataFinal", TKind::Date, "Ent"},
                                           TTarget{"pTipo", TKind::Choice, "Sai"},
                                           TTarget{"pModelo", TKind::Choice, "Sai"},
                                           TTarget{"oStep_1", TKind::Choice, "Sai"},
                                           TTarget{"pListarSaldoZero", TKind::Choice, "Sai"}),
                         [](const auto& info) { return std::string(info.param.Param); });

}  // namespace
}  // namespace zk::reliability
