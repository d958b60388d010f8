#pragma once

// What the tests of the report class and of the module share: a report definition with the
// sections, parameters and label the class uses, an observer that records what the report
// prints, fixture databases built from the schema file, a connection that fails on purpose,
// and a recorder of the statements that run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/data/Connection.h"
#include "host/data/zkClientDataSet.h"
#include "host/report/zkReportDefinition.h"
#include "host/report/zkrwReport.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/dataset/Field.h"
#include "platform/Variant.h"

namespace zk::test {

// The form's parameters for both directions, then the values the printouts write.
inline constexpr const char* kReportParams[] = {
    "pTipo",
    "pModelo",
    "oStep_1",
    "pListarSaldoZero",
    "pCodigoEmpresa",
    "pCodigoEstab",
    "pCodigoPessoa",
    "pChaveDuplicataSai",
    "pChaveDuplicataEnt",
    "pNumeroDuplicataSai",
    "pNumeroDuplicataEnt",
    "pDataInicial",
    "pDataFinal",
    "R1",
    "R2",
    "R3",
    "R4",
    "R5",
    "R6",
    "R7",
    "R8",
    "pNF",
    "pDuplicata",
};

// Sections 1 to 21 (one line each), the parameters of kReportParams and the label
// "etiPessoa". `without` leaves one section out.
inline TzkReportDefinition BillsDefinition(int without = 0) {
  TzkReportDefinition def;
  def.Name = "conferencia";
  def.Page.Lines = 200;
  for (int n = 1; n <= 21; ++n) {
    if (n == without) continue;
    TzkSectionDef section;
    section.Number = n;
    section.Items.push_back({TzkItemKind::Text, "", "S" + std::to_string(n)});
    def.Sections[n] = section;
  }
  for (const char* name : kReportParams) {
    def.Params.push_back({name, name, "", {}});
  }
  def.Labels.push_back({"etiPessoa", false});
  return def;
}

// Opens the report's main dataset with the bills query's columns and no rows.
inline void OpenBills(TzkrwReport& report, const std::string& tipo) {
  TzkClientDataSet& bills = report.MainDataSet();
  bills.FieldDefs().Clear();
  bills.FieldDefs().Add("CODIGOEMPRESA", TFieldType::ftInteger);
  bills.FieldDefs().Add("CODIGOESTAB", TFieldType::ftInteger);
  bills.FieldDefs().Add("CODIGOPESSOA", TFieldType::ftInteger);
  bills.FieldDefs().Add("CHAVEDUPLICATA", TFieldType::ftInteger);
  bills.FieldDefs().Add("NUMERODUPLICATA" + tipo, TFieldType::ftString, 25);
  bills.FieldDefs().Add("SERIEDUPLICATA" + tipo, TFieldType::ftString, 3);
  bills.FieldDefs().Add(tipo == "Ent" ? "CHAVELCTOFISENT" : "CHAVELCTOFISSAI",
                        TFieldType::ftInteger);
  bills.FieldDefs().Add("NOMEPESSOA", TFieldType::ftString, 60);
  bills.FieldDefs().Add("DATALCTOFIS", TFieldType::ftDate);
  bills.CreateDataSet();
}

// Records the sections printed and the messages shown.
class PrintRecorder : public TzkReportObserver {
 public:
  explicit PrintRecorder(TzkrwReport& report) : FReport(report) { report.AddObserver(*this); }
  ~PrintRecorder() override { FReport.RemoveObserver(*this); }
  PrintRecorder(const PrintRecorder&) = delete;
  PrintRecorder& operator=(const PrintRecorder&) = delete;

  void SectionPrinted(const TzkrwReport&, const TzkPrintedSection& s) override {
    Sections.push_back(s.Section);
  }
  void Message(TzkTipoMensagem kind, const std::string& text) override {
    Messages.emplace_back(kind, text);
  }

  std::vector<int> Sections;
  std::vector<std::pair<TzkTipoMensagem, std::string>> Messages;

 private:
  TzkrwReport& FReport;
};

// Records every statement that ExecutarSQL and RefreshSQL run, for as long as it lives.
class SqlRecorder {
 public:
  SqlRecorder() {
    SetSqlObserver([this](const TzkSqlExecution& e) {
      Executions.push_back(e);
      if (OnExecution) OnExecution(e);
    });
  }
  ~SqlRecorder() { SetSqlObserver({}); }
  SqlRecorder(const SqlRecorder&) = delete;
  SqlRecorder& operator=(const SqlRecorder&) = delete;

  std::vector<std::string> Statements() const {
    std::vector<std::string> sql;
    for (const TzkSqlExecution& e : Executions)
      sql.push_back(e.Sql);
    return sql;
  }

  std::vector<TzkSqlExecution> Executions;
  std::function<void(const TzkSqlExecution&)> OnExecution;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A SQLite database built from the schema file in a file of its own, set as the default
// connection while it lives.
class FixtureDb {
 public:
  explicit FixtureDb(bool withSchema = true) {
    static int counter = 0;
    FPath = std::filesystem::path(::testing::TempDir()) /
            ("zkreport_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + ".db");
    std::filesystem::remove(FPath);
    TzkOpenOptions options;
    options.ReadOnly = false;
    options.Create = true;
    FConnection = OpenConnection(FPath.string(), options);
    // A throwaway file: no need to wait for the disk after every insert.
    FConnection->ExecuteScript("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY");
    if (withSchema) {
      FConnection->ExecuteScript(
          ReadFile(std::filesystem::path(ZK_SOURCE_DIR) / "reports" / "schema.sql"));
    }
    SetDefaultConnection(FConnection.get());
  }
  ~FixtureDb() {
    SetDefaultConnection(nullptr);
    FConnection.reset();
    std::filesystem::remove(FPath);
  }
  FixtureDb(const FixtureDb&) = delete;
  FixtureDb& operator=(const FixtureDb&) = delete;

  void Exec(const std::string& sql, const std::vector<Variant>& values = {}) {
    FConnection->Prepare(sql)->ExecuteCommand(values);
  }
  TzkConnection& Connection() { return *FConnection; }

 private:
  std::filesystem::path FPath;
  std::unique_ptr<TzkConnection> FConnection;
};

// A connection that passes everything on to another one and fails the k-th execution of a
// statement (counting from 1) with EDatabaseError "falha simulada na execução k".
class FailingConnection : public TzkConnection {
 public:
  FailingConnection(TzkConnection& inner, int failAt) : FInner(inner), FFailAt(failAt) {}

  std::string EngineName() const override { return FInner.EngineName(); }
  std::unique_ptr<TzkStatement> Prepare(const std::string& sql) override {
    return std::make_unique<Statement>(*this, FInner.Prepare(sql));
  }
  void ExecuteScript(const std::string& script) override { FInner.ExecuteScript(script); }
  void BeginReadOnlyTransaction() override { FInner.BeginReadOnlyTransaction(); }
  void BeginTransaction() override { FInner.BeginTransaction(); }
  void Commit() override { FInner.Commit(); }
  void Rollback() override { FInner.Rollback(); }

  static std::string FailureMessage(int k) {
    return "falha simulada na execução " + std::to_string(k);
  }
  int Executions() const { return FExecutions; }
  // Runs just before the failing execution raises, while the caller's state is as it was.
  std::function<void()> BeforeFailure;

 private:
  class Statement : public TzkStatement {
   public:
    Statement(FailingConnection& owner, std::unique_ptr<TzkStatement> inner)
        : FOwner(owner), FInner(std::move(inner)) {}
    const std::string& Sql() const override { return FInner->Sql(); }
    void ExecuteInto(const std::vector<Variant>& values, TClientDataSet& target) override {
      FOwner.Count();
      FInner->ExecuteInto(values, target);
    }
    void ExecuteCommand(const std::vector<Variant>& values) override {
      FOwner.Count();
      FInner->ExecuteCommand(values);
    }

   private:
    FailingConnection& FOwner;
    std::unique_ptr<TzkStatement> FInner;
  };

  void Count() {
    if (++FExecutions != FFailAt) return;
    if (BeforeFailure) BeforeFailure();
    throw EDatabaseError(FailureMessage(FFailAt));
  }

  TzkConnection& FInner;
  int FFailAt;
  int FExecutions = 0;
};

// Sets a connection as the default for as long as it lives, then the previous one again.
class DefaultConnectionScope {
 public:
  explicit DefaultConnectionScope(TzkConnection* connection) : FPrevious(DefaultConnection()) {
    SetDefaultConnection(connection);
  }
  ~DefaultConnectionScope() { SetDefaultConnection(FPrevious); }
  DefaultConnectionScope(const DefaultConnectionScope&) = delete;
  DefaultConnectionScope& operator=(const DefaultConnectionScope&) = delete;

 private:
  TzkConnection* FPrevious;
};

}  // namespace zk::test

namespace zk::test {

// Rows of the fixture databases, written with explicit column lists. Dates are ISO texts;
// amounts doubles. The bill tables of "Ent" carry the person in their installments and
// payments too.
struct Bill {
  int Empresa = 1;
  int Estab = 1;
  int Chave = 1;
  std::string Numero;
  int Pessoa = 1;
  std::string Data = "2024-01-10";
  int ChaveLcto = 0;  // 0: none
  std::string Serie = "";
};

inline void InsertBill(FixtureDb& db, const std::string& tipo, const Bill& b) {
  const std::string lcto = tipo == "Ent" ? "CHAVELCTOFISENT" : "CHAVELCTOFISSAI";
  db.Exec("insert into DUPLICATA" + tipo + " (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATA" + tipo +
              ", NUMERODUPLICATA" + tipo + ", SERIEDUPLICATA" + tipo +
              ", CODIGOPESSOA, DATALCTOFIS, " + lcto +
              ") values (:v1, :v2, :v3, :v4, :v5, :v6, :v7, :v8)",
          {b.Empresa, b.Estab, b.Chave, b.Numero, b.Serie, b.Pessoa, b.Data,
           b.ChaveLcto == 0 ? Variant::Null() : Variant(b.ChaveLcto)});
}

inline void InsertParcela(FixtureDb& db, const std::string& tipo, const Bill& b,
                          const std::string& parcela, const std::string& vencimento, double valor,
                          int situacao) {
  if (tipo == "Ent") {
    db.Exec(
        "insert into DUPLICATAEntPARCELA (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATAEnt, "
        "NUMERODUPLICATAEnt, CODIGOPESSOA, NUMEROPARCELA, DATAVENCIMENTO, VALORPARCELA, "
        "SITUACAO) values (:v1, :v2, :v3, :v4, :v5, :v6, :v7, :v8, :v9)",
        {b.Empresa, b.Estab, b.Chave, b.Numero, b.Pessoa, parcela, vencimento, valor, situacao});
  } else {
    db.Exec("insert into DUPLICATA" + tipo + "PARCELA (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATA" +
                tipo + ", NUMERODUPLICATA" + tipo +
                ", NUMEROPARCELA, DATAVENCIMENTO, VALORPARCELA, SITUACAO) "
                "values (:v1, :v2, :v3, :v4, :v5, :v6, :v7, :v8)",
            {b.Empresa, b.Estab, b.Chave, b.Numero, parcela, vencimento, valor, situacao});
  }
}

inline void InsertPgto(FixtureDb& db, const std::string& tipo, const Bill& b,
                       const std::string& parcela, int sequencia, const std::string& data,
                       double pago, double desconto) {
  if (tipo == "Ent") {
    db.Exec(
        "insert into DUPLICATAEntPGTO (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATAEnt, "
        "CODIGOPESSOA, NUMEROPARCELA, SEQUENCIA, DATAPGTO, VALORPAGO, VALORDESCONTO) "
        "values (:v1, :v2, :v3, :v4, :v5, :v6, :v7, :v8, :v9)",
        {b.Empresa, b.Estab, b.Chave, b.Pessoa, parcela, sequencia, data, pago, desconto});
  } else {
    db.Exec("insert into DUPLICATA" + tipo + "PGTO (CODIGOEMPRESA, CODIGOESTAB, CHAVEDUPLICATA" +
                tipo +
                ", NUMEROPARCELA, SEQUENCIA, DATAPGTO, VALORPAGO, VALORDESCONTO) "
                "values (:v1, :v2, :v3, :v4, :v5, :v6, :v7, :v8)",
            {b.Empresa, b.Estab, b.Chave, parcela, sequencia, data, pago, desconto});
  }
}

inline void InsertPessoa(FixtureDb& db, int codigo, const std::string& nome) {
  db.Exec("insert into PESSOA (CODIGOPESSOA, NOMEPESSOA) values (:v1, :v2)", {codigo, nome});
}

// Appends the bill to the report's main dataset, as the host's bills query delivers it.
inline void AppendBill(TzkrwReport& report, const std::string& tipo, const Bill& b,
                       const std::string& nomePessoa) {
  TzkClientDataSet& bills = report.MainDataSet();
  bills.Append();
  bills.FieldByName("CODIGOEMPRESA").SetAsInteger(b.Empresa);
  bills.FieldByName("CODIGOESTAB").SetAsInteger(b.Estab);
  bills.FieldByName("CODIGOPESSOA").SetAsInteger(b.Pessoa);
  bills.FieldByName("CHAVEDUPLICATA").SetAsInteger(b.Chave);
  bills.FieldByName("NUMERODUPLICATA" + tipo).SetAsString(b.Numero);
  bills.FieldByName("SERIEDUPLICATA" + tipo).SetAsString(b.Serie);
  if (b.ChaveLcto != 0) {
    bills.FieldByName(tipo == "Ent" ? "CHAVELCTOFISENT" : "CHAVELCTOFISSAI")
        .SetAsInteger(b.ChaveLcto);
  }
  bills.FieldByName("NOMEPESSOA").SetAsString(nomePessoa);
  bills.FieldByName("DATALCTOFIS").SetAsDateTime(TryISOToDateTime(b.Data).value());
  bills.Post();
}

}  // namespace zk::test
