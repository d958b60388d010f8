/*
 * Builds a database of invented companies, persons, bills and payments from a seed.
 * CreateDemoDatabase picks the route: an address that names no file is filled in place, a file is
 * built under a temporary name and renamed at the end. Both routes go through Fill, which makes
 * the tables and hands a TzkBulkLoad, the engine's own or TInsertLoad, to TGenerator. The
 * generator draws from a single TRandom stream, so adding, removing or reordering a draw changes
 * the data drawn after it.
 */
#include "app/fill/DemoDatabase.h"


#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "app/common/AppError.h"
#include "app/fill/DemoSchema.h"
#include "host/data/Connection.h"
#include "host/data/DatabaseAddress.h"
#include "host/data/zkUtils.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Variant.h"
#include "platform/os/Process.h"
#include "platform/FileNames.h"

namespace zk {

namespace fs = std::filesystem;

namespace {

// SplitMix64: small, fast, and the same sequence on every platform and library, which the
// standard distributions do not promise.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : FState(seed) {}
  uint64_t Next() {
    // The state moves by a fixed step and the mixing below works on a copy, so the nth number
    // depends on the seed and n alone. Unsigned overflow wraps by definition.
    uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  int64_t Range(int64_t low, int64_t high) {
    // The span counts both ends: Range(1, 2) takes Next() % 2, which is 0 or 1, and adds 1. Low
    // must not exceed high; with high = low - 1 the divisor would be zero.
    return low + static_cast<int64_t>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  // Range(0, 99) has 100 outcomes, so 25 accepts 0 to 24, 0 accepts nothing and 100 accepts
  // everything.
  bool Chance(int percent) { return Range(0, 99) < percent; }
  template <class T, size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[static_cast<size_t>(Range(0, static_cast<int64_t>(N) - 1))];
  }

 private:
  uint64_t FState;
};

constexpr std::array<const char*, 40> kFirstNames = {
    "Álvaro", "Ana",   "Antônio", "Beatriz", "Benedita",  "Caio",     "Cecília", "Conceição",
    "Débora", "Érico", "Fábio",   "Flávia",  "Francisco", "Gonçalo",  "Helena",  "Inês",
    "Ítalo",  "Joana", "João",    "José",    "Júlia",     "Lúcia",    "Luís",    "Márcia",
    "Marcos", "Maria", "Mônica",  "Otávio",  "Patrícia",  "Raí",      "Rogério", "Sebastião",
    "Sílvia", "Tânia", "Tomás",   "Úrsula",  "Vânia",     "Vinícius", "Zélia",   "Ângela"};
constexpr std::array<const char*, 28> kSurnames = {
    "Araújo",   "Assunção",   "Barbosa",   "Brandão",   "Cardoso", "Conceição", "Damásio",
    "Falcão",   "Fernandes",  "Gonçalves", "Guimarães", "Lima",    "Magalhães", "Mourão",
    "Nóbrega",  "Pereira",    "Ribeiro",   "Simões",    "Souza",   "Teixeira",  "Valadão",
    "da Silva", "dos Santos", "de Assis",  "Antunes",   "Brás",    "Lopes",     "Conceição"};
constexpr std::array<const char*, 10> kTradePrefixes = {
    "Comercial", "Distribuidora", "Mercearia", "Transportes", "Açougue",
    "Padaria",   "Construtora",   "Papelaria", "Farmácia",    "Indústria"};
constexpr std::array<const char*, 4> kTradeSuffixes = {"Ltda", "S.A.", "ME", "EIRELI"};

// About a quarter are trade names. Of the others, half get a second surname, drawn without regard
// to the first, so the two can be equal.
std::string PersonName(TRandom& random) {
  if (random.Chance(25)) {
    return std::string(random.Pick(kTradePrefixes)) + " " + random.Pick(kSurnames) + " " +
           random.Pick(kTradeSuffixes);
  }
  std::string name = std::string(random.Pick(kFirstNames)) + " " + random.Pick(kSurnames);
  if (random.Chance(50)) name += std::string(" ") + random.Pick(kSurnames);
  return name;
}

std::string Iso(TDateTime date) {
  return DateToISO(date);
}
// Amounts stay whole cents up to this point, so splitting and summing them is exact; 12345 is
// stored as 123.45.
Variant Money(int64_t cents) {
  return Variant(static_cast<double>(cents) / 100.0);
}

// A bill number as the schema stores it: right-justified in 25 characters.
std::string BillNumber(int64_t number) {
  return PreencherEsquerda(std::to_string(number), 25, ' ');
}

// The condition 1 = 0 makes the engine resolve the table name without returning a row. Any
// Exception from the probe counts as "no such table".
bool TableExists(TzkConnection& connection, const std::string& table) {
  try {
    TClientDataSet probe;
    connection.Prepare("select 1 from " + table + " where 1 = 0")->ExecuteInto({}, probe);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

std::string ReadSchema(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Exception("cannot read the schema " + Utf8OfPath(file));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The load through prepared inserts, for an engine without a bulk path: each row is inserted
// as it is added.
class TInsertLoad final : public TzkBulkLoad {
 public:
  explicit TInsertLoad(TzkConnection& connection) : FConnection(connection) {}
  size_t Table(const std::string& table, const std::vector<std::string>& columns) override {
    std::string names, values;
    for (size_t i = 0; i < columns.size(); ++i) {
      names += (i > 0 ? ", " : "") + columns[i];
      values += (i > 0 ? ", :v" : ":v") + std::to_string(i + 1);
    }
    // Columns A and B of table T give "insert into T (A, B) values (:v1, :v2)". The index returned
    // is the handle that Add expects, and at() raises for one that Table never gave out.
    FInserts.push_back(
        FConnection.Prepare("insert into " + table + " (" + names + ") values (" + values + ")"));
    return FInserts.size() - 1;
  }
  void Add(size_t table, const std::vector<Variant>& values) override {
    FInserts.at(table)->ExecuteCommand(values);
  }
  void Finish() override {}

 private:
  TzkConnection& FConnection;
  std::vector<std::unique_ptr<TzkStatement>> FInserts;
};

// Keeps references to the loader and the options, so both must outlive it. Run is meant for one
// call per object, since the random stream and the summary counts carry on from where they stand.
class TGenerator {
 public:
  TGenerator(TzkBulkLoad& rows, const TDemoOptions& options)
      : FRows(rows), FOptions(options), FRandom(options.Seed) {}

  TDemoSummary Run() {
    Companies();
    // Must come before Bills, which draws person codes from 1 to FPersons; while that is still 0
    // the range would be empty.
    Persons();
    // An odd number gives the extra bill to Sai: 1001 splits into 501 and 500.
    const int64_t sai = (FOptions.Bills + 1) / 2;
    const int64_t ent = FOptions.Bills / 2;
    Bills("Sai", sai, 0, FOptions.Bills);
    // Passing sai as the bills already done lets the progress figure run on from the first
    // direction up to the total.
    Bills("Ent", ent, sai, FOptions.Bills);
    FRows.Finish();
    FSummary.BillsSai = sai;
    FSummary.BillsEnt = ent;
    return FSummary;
  }

 private:
  // The codes are fixed: companies 1 and 2, each with establishments 1 and 2. Bills draws both
  // codes with Range(1, 2), so the two places must change together.
  void Companies() {
    const size_t company = FRows.Table("EMPRESA", {"CODIGOEMPRESA", "NOMEEMPRESA"});
    FRows.Add(company, {1, "Comércio de Alimentos Boa Esperança Ltda"});
    FRows.Add(company, {2, "Indústria Metalúrgica São João S.A."});
    const size_t estab = FRows.Table("ESTAB", {"CODIGOEMPRESA", "CODIGOESTAB", "NOMEESTAB"});
    FRows.Add(estab, {1, 1, "Matriz — São Paulo/SP"});
    FRows.Add(estab, {1, 2, "Filial — Campinas/SP"});
    FRows.Add(estab, {2, 1, "Matriz — Belo Horizonte/MG"});
    FRows.Add(estab, {2, 2, "Filial — Contagem/MG"});
    FSummary.Companies = 2;
    FSummary.Establishments = 4;
  }

  void Persons() {
    // One person for every eight bills, held between 30 and 20000: 1000 bills give 125 persons,
    // 100 bills give 30 instead of 12.
    FPersons = std::clamp<int64_t>(FOptions.Bills / 8, 30, 20000);
    const size_t person = FRows.Table("PESSOA", {"CODIGOPESSOA", "NOMEPESSOA"});
    for (int64_t code = 1; code <= FPersons; ++code) {
      FRows.Add(person, {code, PersonName(FRandom)});
    }
    FSummary.Persons = FPersons;
  }

  // Writes one direction, whose name ends or sits inside the table and column names. Ent
  // installments and payments carry the person's code, while Sai alone gets rows in LCTOFISSAI.
  // The loop counter is the bill's key and starts at 1 in each direction.
  void Bills(const std::string& t, int64_t count, int64_t doneBefore, int64_t total) {
    const bool ent = t == "Ent";
    const std::vector<std::string> person =
        ent ? std::vector<std::string>{"CODIGOPESSOA"} : std::vector<std::string>{};
    // Puts CODIGOPESSOA, for Ent, between the key columns and the rest. The rows built below
    // insert personCode at the same position, and must, because Add receives values without column
    // names.
    const auto columns = [&](std::vector<std::string> head, std::vector<std::string> tail) {
      head.insert(head.end(), person.begin(), person.end());
      head.insert(head.end(), tail.begin(), tail.end());
      return head;
    };
    const size_t bill = FRows.Table(
        "DUPLICATA" + t,
        {"CODIGOEMPRESA", "CODIGOESTAB", "CHAVEDUPLICATA" + t, "NUMERODUPLICATA" + t,
         "SERIEDUPLICATA" + t, "CODIGOPESSOA", "DATALCTOFIS",
         std::string("CHAVELCTOFIS") + (ent ? "ENT" : "SAI")});
    const size_t installment = FRows.Table(
        "DUPLICATA" + t + "PARCELA",
        columns({"CODIGOEMPRESA", "CODIGOESTAB", "CHAVEDUPLICATA" + t, "NUMERODUPLICATA" + t},
                {"NUMEROPARCELA", "DATAVENCIMENTO", "VALORPARCELA", "SITUACAO"}));
    const size_t payment = FRows.Table(
        "DUPLICATA" + t + "PGTO",
        columns({"CODIGOEMPRESA", "CODIGOESTAB", "CHAVEDUPLICATA" + t},
                {"NUMEROPARCELA", "SEQUENCIA", "DATAPGTO", "VALORPAGO", "VALORDESCONTO"}));
    // Stays empty for Ent. Such a bill can still receive a fiscal key below, but no document row
    // is written or counted for it.
    std::optional<size_t> document;
    if (!ent) {
      document = FRows.Table("LCTOFISSAI", {"CODIGOEMPRESA", "CHAVELCTOFISSAI", "ESPECIENF",
                                            "NUMERONF", "SERIENF"});
    }
    const TDateTime first = EncodeDate(2024, 10, 1);
    // Date values count days, so this is 303, and Range(0, days) can yield both the first and the
    // last date.
    const int64_t days = static_cast<int64_t>(EncodeDate(2025, 7, 31).Value - first.Value);
    // Indexed by company code, so slot 0 only pads. The first Sai bill of company 1 is number
    // 100001, that of company 2 is 500001; Ent numbers are drawn at random and may repeat.
    std::array<int64_t, 3> numbers = {0, 100000, 500000};  // per company
    std::array<int64_t, 3> documents = {0, 0, 0};
    static constexpr std::array<int, 6> kInstallmentWeights = {25, 20, 25, 12, 10, 8};
    static constexpr std::array<const char*, 3> kKinds = {"NFE", "NFCE", "NF"};
    static constexpr std::array<const char*, 3> kDocSeries = {"1", "2", ""};
    static constexpr std::array<const char*, 4> kSeries = {"A", "1", "U", ""};

    for (int64_t i = 1; i <= count; ++i) {
      const int company = static_cast<int>(FRandom.Range(1, 2));
      const int estab = static_cast<int>(FRandom.Range(1, 2));
      const int64_t personCode = FRandom.Range(1, FPersons);
      const int64_t number =
          ent ? FRandom.Range(1000, 999999) : ++numbers[static_cast<size_t>(company)];
      const std::string padded = BillNumber(number);
      // An empty series comes from both branches: 40% directly, plus one in four of the remaining
      // 60%, about 55% of the bills.
      const std::string series = FRandom.Chance(40) ? "" : FRandom.Pick(kSeries);
      const TDateTime issued{first.Value + static_cast<double>(FRandom.Range(0, days))};
      Variant fiscal = Variant::Null();
      if (FRandom.Chance(80)) {
        // Keys count up separately for each company, so a document is identified by company and
        // key together.
        const int64_t key = ++documents[static_cast<size_t>(company)];
        fiscal = Variant(key);
        if (document) {
          char digits[16];
          // Pads with zeros to six digits, so 42 becomes "000042". The cast matches %lld whatever
          // type int64_t is on the platform.
          std::snprintf(digits, sizeof digits, "%06lld",
                        static_cast<long long>(FRandom.Range(1, 999999)));
          FRows.Add(*document, {company, key, FRandom.Pick(kKinds), std::string(digits),
                                FRandom.Pick(kDocSeries)});
          ++FSummary.FiscalEntries;
        }
      }
      FRows.Add(bill, {company, estab, i, padded, series, personCode, Iso(issued), fiscal});

      int parts = 1;
      // Subtracts the weights in turn until the pick is used up. They add up to 100, so a pick of
      // 1 to 100 always ends inside the loop. A pick of 50 leaves 25, then 5, then -20: three
      // installments.
      for (int64_t pick = FRandom.Range(1, 100), k = 0; k < 6; ++k) {
        pick -= kInstallmentWeights[static_cast<size_t>(k)];
        if (pick <= 0) {
          parts = static_cast<int>(k) + 1;
          break;
        }
      }
      const double shape = static_cast<double>(FRandom.Range(0, 10000)) / 10000.0;
      // Squaring the shape favours small bills. Totals run from 5000 to 2000000 cents, yet a
      // middle shape of 0.5 gives only 5000 + 498750 = 503750.
      const int64_t totalCents = 5000 + static_cast<int64_t>(shape * shape * 1995000.0);
      const int64_t each = totalCents / parts;
      for (int p = 1; p <= parts; ++p) {
        // The first installment takes what the division leaves over, so the parts add up to the
        // total: 10000 cents in three are 3334, 3333 and 3333.
        const int64_t value = p == 1 ? totalCents - each * (parts - 1) : each;
        const TDateTime due{issued.Value + 30.0 * p + static_cast<double>(FRandom.Range(0, 5))};
        std::vector<std::pair<int64_t, int64_t>> paid;  // paid, discount
        // Runs parallel to paid: each branch that adds a payment adds its date too, and the
        // payment loop pairs them by index.
        std::vector<TDateTime> when;
        // 1 to 30 leaves the installment open, 31 to 45 pays part of it, 46 to 85 settles it
        // within ten days of the due date, and 86 to 100 settles it 30 days late or more.
        const int scenario = static_cast<int>(FRandom.Range(1, 100));
        if (scenario <= 30) {
          // open: nothing paid
        } else if (scenario <= 45) {
          // Part paid; now and then with an abatement granted on it.
          const int64_t discount = FRandom.Chance(30) ? value * FRandom.Range(1, 5) / 100 : 0;
          // At most 80% paid and 5% discount stay below the value, and even the smallest
          // installment, 5000 / 6 = 833 cents, yields 166, so this branch ends in situation 2.
          paid.emplace_back(value * FRandom.Range(20, 80) / 100, discount);
          when.push_back(TDateTime{due.Value + static_cast<double>(FRandom.Range(-20, 40))});
        } else {
          const bool late = scenario > 85;
          const int64_t discount = FRandom.Chance(25) ? value * FRandom.Range(1, 5) / 100 : 0;
          // Taking the rest by subtraction keeps payment plus discount equal to the value despite
          // the truncated division: 5% of 3333 is 166, which leaves 3167.
          const int64_t owed = value - discount;
          const auto date = [&] {
            return TDateTime{due.Value + static_cast<double>(late ? FRandom.Range(30, 120)
                                                                  : FRandom.Range(-10, 10))};
          };
          if (FRandom.Chance(30)) {
            // Two payments settle the amount, the discount going with the second. Of 3167 owed,
            // 40% is 1266 and the second payment is 1901.
            const int64_t part = owed * FRandom.Range(30, 70) / 100;
            paid.emplace_back(part, 0);
            when.push_back(date());
            paid.emplace_back(owed - part, discount);
            when.push_back(
                TDateTime{when.back().Value + static_cast<double>(FRandom.Range(1, 30))});
          } else {
            paid.emplace_back(owed, discount);
            when.push_back(date());
          }
        }
        int64_t covered = 0;
        for (const auto& [amount, discount] : paid)
          covered += amount + discount;
        // Derived from the cents covered, not from the scenario drawn, so the stored situation
        // agrees with the payment rows.
        const int situation = covered >= value ? 3 : covered > 0 ? 2 : 1;
        std::vector<Variant> row = {company, estab, i, padded};
        if (ent) row.emplace_back(personCode);
        row.insert(row.end(), {std::to_string(p), Iso(due), Money(value), situation});
        FRows.Add(installment, row);
        ++FSummary.Installments;
        for (size_t s = 0; s < paid.size(); ++s) {
          std::vector<Variant> pay = {company, estab, i};
          if (ent) pay.emplace_back(personCode);
          // The sequence restarts at 1 for each installment.
          pay.insert(pay.end(), {std::to_string(p), static_cast<int64_t>(s + 1), Iso(when[s]),
                                 Money(paid[s].first), Money(paid[s].second)});
          FRows.Add(payment, pay);
          ++FSummary.Payments;
        }
      }
      // An empty callback is skipped, as calling it would throw. 2500 bills report at 1000, 2000
      // and 2500; a direction without bills reports nothing.
      if (FOptions.Progress && (i % 1000 == 0 || i == count)) {
        FOptions.Progress(doneBefore + i, total);
      }
    }
  }

  TzkBulkLoad& FRows;
  const TDemoOptions& FOptions;
  TRandom FRandom;
  int64_t FPersons = 0;
  TDemoSummary FSummary;
};

// Payments come before installments, installments before bills, and the tables whose codes they
// carry come last, so dropping in this order removes no table while rows naming it remain.
constexpr const char* kTables[] = {"DUPLICATASaiPGTO",
                                   "DUPLICATASaiPARCELA",
                                   "DUPLICATASai",
                                   "DUPLICATAEntPGTO",
                                   "DUPLICATAEntPARCELA",
                                   "DUPLICATAEnt",
                                   "LCTOFISSAI",
                                   "PESSOA",
                                   "ESTAB",
                                   "EMPRESA"};

// Makes the tables of `schema` and their rows in one transaction, so that a failure leaves the
// database as it was. Where the engine has a bulk load, the rows go in before the keys and
// indexes are made, and the engine's statistics of the tables are gathered before the commit,
// so that the first report is planned from them.
TDemoSummary Fill(TzkConnection& connection, const TDemoOptions& options, const std::string& schema,
                  bool dropFirst) {
  connection.BeginTransaction();
  try {
    if (dropFirst) {
      // Some of the tables may be missing, since finding any one of them is enough to ask for the
      // drop; hence "if exists".
      for (const char* table : kTables) {
        connection.ExecuteScript(std::string("drop table if exists ") + table);
      }
    }
    TDemoSummary summary;
    if (std::unique_ptr<TzkBulkLoad> bulk = connection.OpenBulkLoad()) {
      const TSchemaPhases phases = SplitSchema(schema);
      connection.ExecuteScript(phases.Tables);
      summary = TGenerator(*bulk, options).Run();
      bulk.reset();
      connection.ExecuteScript(phases.Keys);
      std::string analyze;
      // Joins the tables into one statement: A and B give "analyze A, B". With no table created
      // the text stays empty and is not run.
      for (const std::string& table : phases.Created) {
        analyze += (analyze.empty() ? "analyze " : ", ") + table;
      }
      if (!analyze.empty()) connection.ExecuteScript(analyze);
    } else {
      // Prepared inserts: the keys as the schema declares them, from the start.
      connection.ExecuteScript(schema);
      TInsertLoad inserts(connection);
      summary = TGenerator(inserts, options).Run();
    }
    connection.Commit();
    return summary;
  } catch (...) {
    // An Exception from the rollback is swallowed so that the caller gets the failure that caused
    // it.
    try {
      connection.Rollback();
    } catch (const Exception&) {
    }
    throw;
  }
}

}  // namespace

TDemoSummary CreateDemoDatabase(const TDemoOptions& options) {
  if (options.Bills < 0) throw EUsageError("--bills: expected a number of bills of 0 or more");
  // Reading the schema and parsing the address come before any connection, so a failure in either
  // leaves the database untouched.
  const std::string schema = ReadSchema(options.Schema);
  const TzkDatabaseAddress address = ParseDatabaseAddress(options.Database);
  if (!address.NamesFile()) {
    TzkOpenOptions open;
    open.ReadOnly = false;
    auto connection = OpenConnection(address, open);
    // Any of the tables: a database that holds some of them (another program's, or a load of
    // an older schema) is not replaced without --force either.
    bool exists = false;
    // Probing stops at the first table found. It happens before Fill begins its transaction,
    // because on PostgreSQL a failed statement aborts the transaction it runs in.
    for (const char* table : kTables) exists = exists || TableExists(*connection, table);
    if (exists && !options.Force) {
      throw EUsageError("the database " + DescribeDatabase(options.Database) +
                        " already has the report's tables; give --force to replace them");
    }
    // One transaction: a load that fails (the server gone, its disk full) leaves nothing of
    // itself, and tables replaced under --force are there as they were.
    try {
      return Fill(*connection, options, schema, exists);
    } catch (const EDatabaseError& e) {
      throw EDatabaseError("the demo database was not made; " +
                           DescribeDatabase(options.Database) + " is left as it was: " +
                           e.Message());
    }
  }

  const fs::path target = PathFromUtf8(address.File);
  std::error_code error;
  if (fs::exists(target, error) && !options.Force) {
    throw EUsageError(options.Database + " exists; give --force to replace it");
  }
  // A bare file name has no parent path and means the current directory, so there is nothing to
  // check.
  if (target.has_parent_path() && !fs::is_directory(target.parent_path(), error)) {
    throw EUsageError("cannot create " + options.Database + ": the directory " +
                      Utf8OfPath(target.parent_path()) + " does not exist");
  }
  // The process id keeps runs at the same time apart: demo.db in process 4711 is built as
  // demo.db.tmp-4711.
  const std::string temporaryName = options.Database + ".tmp-" + std::to_string(os::ProcessId());
  const fs::path temporary = PathFromUtf8(temporaryName);
  // Clears a leftover under the same name, so that the build starts from an empty file. That there
  // is none is the usual case and no error.
  fs::remove(temporary, error);
  try {
    TDemoSummary summary;
    {
      // The block ends the connection before the rename, so the file does not change its name
      // while this connection is using it.
      TzkOpenOptions open;
      open.ReadOnly = false;
      open.Create = true;
      auto connection = OpenConnection(temporaryName, open);
      summary = Fill(*connection, options, schema, false);
    }
    // Replaces an existing target, so under Force the old database stays until the new one is
    // complete.
    fs::rename(temporary, target);
    return summary;
  } catch (...) {
    // The overload with an error code does not throw on a failed removal, so the first failure is
    // the one passed on.
    fs::remove(temporary, error);
    throw;
  }
}

}  // namespace zk
