// floor: what a report run's statements cost inside the database engine alone.
//
//   floor --db FILE|postgresql://... --log RUN.sql.jsonl
//
// Reads the --sql-log of a zkhost run (JSON Lines: {"sql": ..., "params": [...], "rows": N})
// and executes the same statements, in the same order, with the same bound values, directly
// on the engine's C API (sqlite3 or libpq), inside one read-only transaction as the run does.
// Every row is fetched and every column read in its native form, and nothing is done with
// the values. Each distinct statement text is prepared once and re-executed, as a client
// that knows its statements would. On PostgreSQL rows come in single-row mode, so the client
// never holds a whole result.
//
// Prints one line on standard output:
//   seconds=S executions=N statements=D rows=R max_rows=M text_bytes=B
// SQLite runs with the engine's defaults; --sort-helpers N lets a sort use N helper threads, as
// zkhost's report connections let it use one (SQLITE_LIMIT_WORKER_THREADS).
// With --by-statement, then one line per distinct statement, in order of first execution:
//   statement=K executions=N seconds=S rows=R sql=THE START OF ITS TEXT
// where S is the wall time from the start of the transaction to its commit (the log is read
// before the clock starts), R the rows of all executions and M the rows of the largest one and B
// the bytes of the texts fetched.
// Exit status 1, naming the execution, when a statement fails or returns another number of
// rows than the log says (then the floor did not do the run's work); 2 for a bad command line.

#include <sqlite3.h>

#ifdef ZK_FLOOR_HAS_LIBPQ
#include <libpq-fe.h>
#endif

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using Json = nlohmann::json;

// A bound value as the log gives it.
struct TValue {
  enum Kind { kNull, kInteger, kReal, kText } Type = kNull;
  int64_t Integer = 0;
  double Real = 0.0;
  std::string Str;
};

struct TExecution {
  size_t Statement = 0;  // index into the distinct statement texts
  std::vector<TValue> Params;
  int64_t Rows = 0;  // what the run fetched
  size_t Line = 0;
};

struct TLog {
  std::vector<std::string> Statements;
  std::vector<TExecution> Executions;
};

[[noreturn]] void Fail(const std::string& message) {
  throw std::runtime_error(message);
}

TLog ReadLog(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) Fail("cannot read the log " + file);
  TLog log;
  std::unordered_map<std::string, size_t> known;
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    Json entry;
    try {
      entry = Json::parse(line);
    } catch (const Json::exception& e) {
      Fail(file + ":" + std::to_string(number) + ": not a JSON line: " + e.what());
    }
    if (!entry.is_object() || !entry.contains("sql") || !entry["sql"].is_string() ||
        !entry.contains("params") || !entry["params"].is_array() || !entry.contains("rows") ||
        !entry["rows"].is_number_integer()) {
      Fail(file + ":" + std::to_string(number) + ": expected {\"sql\", \"params\", \"rows\"}");
    }
    TExecution execution;
    execution.Line = number;
    const std::string sql = entry["sql"].get<std::string>();
    auto [at, added] = known.emplace(sql, log.Statements.size());
    if (added) log.Statements.push_back(sql);
    execution.Statement = at->second;
    execution.Rows = entry["rows"].get<int64_t>();
    for (const Json& p : entry["params"]) {
      TValue value;
      if (p.is_null()) {
        value.Type = TValue::kNull;
      } else if (p.is_boolean()) {
        value.Type = TValue::kInteger;
        value.Integer = p.get<bool>() ? 1 : 0;
      } else if (p.is_number_integer()) {
        value.Type = TValue::kInteger;
        value.Integer = p.get<int64_t>();
      } else if (p.is_number()) {
        value.Type = TValue::kReal;
        value.Real = p.get<double>();
      } else if (p.is_string()) {
        value.Type = TValue::kText;
        value.Str = p.get<std::string>();
      } else {
        Fail(file + ":" + std::to_string(number) +
             ": a parameter is neither a number, a text "
             "nor null");
      }
      execution.Params.push_back(std::move(value));
    }
    log.Executions.push_back(std::move(execution));
  }
  return log;
}

// ":name" placeholders (outside quotes) become "?" (SQLite) or "$n" (PostgreSQL), numbered
// in order of appearance, as the host's drivers bind them.
std::string Positional(std::string_view sql, bool dollar) {
  std::string out;
  out.reserve(sql.size());
  int next = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const size_t close = sql.find(c, i + 1);
      const size_t end = close == std::string_view::npos ? sql.size() : close + 1;
      out.append(sql.substr(i, end - i));
      i = end - 1;
      continue;
    }
    const bool starts =
        c == ':' && i + 1 < sql.size() &&
        (std::isalpha(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_') &&
        (i == 0 || sql[i - 1] != ':');
    if (!starts) {
      out.push_back(c);
      continue;
    }
    size_t j = i + 1;
    while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) {
      ++j;
    }
    out += dollar ? "$" + std::to_string(++next) : "?";
    i = j - 1;
  }
  return out;
}

struct TResult {
  int64_t Rows = 0;
  uint64_t Bytes = 0;  // of the texts read
};

class TEngine {
 public:
  virtual ~TEngine() = default;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Prepare(size_t id, const std::string& sql) = 0;
  virtual TResult Execute(size_t id, const std::vector<TValue>& params) = 0;
};

// ---- SQLite ----------------------------------------------------------------------------

class TSqlite final : public TEngine {
 public:
  // `sortHelpers` < 0: the engine's default number of helper threads a sort may use.
  TSqlite(const std::string& file, int sortHelpers) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    FDb.reset(raw);
    if (rc != SQLITE_OK) Fail("cannot open " + file + ": " + Error());
    sqlite3_busy_timeout(raw, 5000);
    if (sortHelpers >= 0) sqlite3_limit(raw, SQLITE_LIMIT_WORKER_THREADS, sortHelpers);
  }

  void Begin() override {
    Run("BEGIN DEFERRED");
    // The snapshot is taken at the first read, as the host does it.
    Run("SELECT count(*) FROM sqlite_master");
  }
  void Commit() override { Run("COMMIT"); }

  void Prepare(size_t id, const std::string& sql) override {
    if (FStatements.size() <= id) FStatements.resize(id + 1);
    const std::string text = Positional(sql, false);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(FDb.get(), text.c_str(), static_cast<int>(text.size()), &raw, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(raw);
      Fail("prepare: " + Error() + ": " + sql.substr(0, 200));
    }
    FStatements[id].reset(raw);
  }

  TResult Execute(size_t id, const std::vector<TValue>& params) override {
    sqlite3_stmt* stmt = FStatements[id].get();
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (size_t i = 0; i < params.size(); ++i) {
      const int position = static_cast<int>(i) + 1;
      const TValue& value = params[i];
      int rc = SQLITE_OK;
      switch (value.Type) {
        case TValue::kNull:
          rc = sqlite3_bind_null(stmt, position);
          break;
        case TValue::kInteger:
          rc = sqlite3_bind_int64(stmt, position, value.Integer);
          break;
        case TValue::kReal:
          rc = sqlite3_bind_double(stmt, position, value.Real);
          break;
        case TValue::kText:
          rc = sqlite3_bind_text(stmt, position, value.Str.data(),
                                 static_cast<int>(value.Str.size()), SQLITE_STATIC);
          break;
      }
      if (rc != SQLITE_OK) Fail("bind: " + Error());
    }
    TResult result;
    const int columns = sqlite3_column_count(stmt);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      ++result.Rows;
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_INTEGER:
            sqlite3_column_int64(stmt, c);
            break;
          case SQLITE_FLOAT:
            sqlite3_column_double(stmt, c);
            break;
          case SQLITE_NULL:
            break;
          default:
            sqlite3_column_text(stmt, c);
            result.Bytes += static_cast<uint64_t>(sqlite3_column_bytes(stmt, c));
        }
      }
    }
    if (rc != SQLITE_DONE) Fail("step: " + Error());
    sqlite3_reset(stmt);
    return result;
  }

 private:
  struct TCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  struct TFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };

  std::string Error() const { return FDb ? sqlite3_errmsg(FDb.get()) : "out of memory"; }

  void Run(const char* sql) {
    if (sqlite3_exec(FDb.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Fail(std::string(sql) + ": " + Error());
    }
  }

  // Declared before the statements: they are finalised first.
  std::unique_ptr<sqlite3, TCloser> FDb;
  std::vector<std::unique_ptr<sqlite3_stmt, TFinalizer>> FStatements;
};

// ---- PostgreSQL ------------------------------------------------------------------------

#ifdef ZK_FLOOR_HAS_LIBPQ
class TPostgres final : public TEngine {
 public:
  explicit TPostgres(const std::string& uri) : FConn(PQconnectdb(uri.c_str())) {
    if (!FConn || PQstatus(FConn.get()) != CONNECTION_OK) {
      // The connection text may hold a password: only libpq's own words are shown.
      Fail(std::string("cannot connect to PostgreSQL: ") +
           (FConn ? PQerrorMessage(FConn.get()) : "out of memory"));
    }
    // The host's sessions read dates as ISO and floats exactly; the same here.
    Command("SET DateStyle = ISO, YMD");
    Command("SET extra_float_digits = 3");
  }

  void Begin() override { Command("BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY"); }
  void Commit() override { Command("COMMIT"); }

  void Prepare(size_t id, const std::string& sql) override {
    if (FNames.size() <= id) FNames.resize(id + 1);
    FNames[id] = "floor_" + std::to_string(id);
    TResultPtr result(
        PQprepare(FConn.get(), FNames[id].c_str(), Positional(sql, true).c_str(), 0, nullptr));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      Fail("prepare: " + std::string(PQresultErrorMessage(result.get())) + sql.substr(0, 200));
    }
  }

  TResult Execute(size_t id, const std::vector<TValue>& params) override {
    std::vector<std::string> texts(params.size());
    std::vector<const char*> pointers(params.size(), nullptr);
    for (size_t i = 0; i < params.size(); ++i) {
      const TValue& value = params[i];
      switch (value.Type) {
        case TValue::kNull:
          continue;
        case TValue::kInteger:
          texts[i] = std::to_string(value.Integer);
          break;
        case TValue::kReal: {
          char buffer[400];
          auto [end, error] =
              std::to_chars(buffer, buffer + sizeof buffer, value.Real, std::chars_format::fixed);
          if (error != std::errc()) Fail("a parameter cannot be written as a number");
          texts[i].assign(buffer, end);
          break;
        }
        case TValue::kText:
          texts[i] = value.Str;
          break;
      }
      pointers[i] = texts[i].c_str();
    }
    if (!PQsendQueryPrepared(FConn.get(), FNames[id].c_str(), static_cast<int>(params.size()),
                             pointers.data(), nullptr, nullptr, 0)) {
      Fail(std::string("send: ") + PQerrorMessage(FConn.get()));
    }
    PQsetSingleRowMode(FConn.get());
    TResult out;
    std::string failure;
    while (PGresult* raw = PQgetResult(FConn.get())) {
      TResultPtr result(raw);
      const ExecStatusType status = PQresultStatus(raw);
      if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        failure = PQresultErrorMessage(raw);
        continue;
      }
      const int rows = PQntuples(raw);
      const int columns = PQnfields(raw);
      for (int r = 0; r < rows; ++r) {
        ++out.Rows;
        for (int c = 0; c < columns; ++c) {
          if (PQgetisnull(raw, r, c)) continue;
          PQgetvalue(raw, r, c);
          out.Bytes += static_cast<uint64_t>(PQgetlength(raw, r, c));
        }
      }
    }
    if (!failure.empty()) Fail("execute: " + failure);
    return out;
  }

 private:
  struct TFinish {
    void operator()(PGconn* conn) const { PQfinish(conn); }
  };
  struct TClear {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  using TResultPtr = std::unique_ptr<PGresult, TClear>;

  void Command(const char* sql) {
    TResultPtr result(PQexec(FConn.get(), sql));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      Fail(std::string(sql) + ": " + PQresultErrorMessage(result.get()));
    }
  }

  std::unique_ptr<PGconn, TFinish> FConn;
  std::vector<std::string> FNames;
};
#endif

bool IsPostgres(std::string_view db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: floor --db FILE|postgresql://... --log RUN.sql.jsonl [--by-statement]\n"
               "             [--sort-helpers N]\n"
               "Executes and fetches the statements of a zkhost run's --sql-log on the engine\n"
               "alone, in one read-only transaction, and prints\n"
               "  seconds=S executions=N statements=D rows=R max_rows=M text_bytes=B\n"
               "and with --by-statement a line per distinct statement (its executions, time, rows).\n"
               "--sort-helpers N lets a SQLite sort use N helper threads (as zkhost lets it\n"
               "use 1); without it the engine's default holds.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string db, logFile;
  bool byStatement = false;
  int sortHelpers = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--db" || arg == "--log") && i + 1 < argc) {
      (arg == "--db" ? db : logFile) = argv[++i];
    } else if (arg == "--by-statement") {
      byStatement = true;
    } else if (arg == "--sort-helpers" && i + 1 < argc) {
      const std::string_view n = argv[++i];
      const auto parsed = std::from_chars(n.data(), n.data() + n.size(), sortHelpers);
      if (parsed.ec != std::errc() || parsed.ptr != n.data() + n.size() || sortHelpers < 0) {
        return Usage();
      }
    } else if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    } else {
      return Usage();
    }
  }
  if (db.empty() || logFile.empty()) return Usage();

  size_t line = 0;
  try {
    const TLog log = ReadLog(logFile);
    std::unique_ptr<TEngine> engine;
    if (IsPostgres(db)) {
#ifdef ZK_FLOOR_HAS_LIBPQ
      engine = std::make_unique<TPostgres>(db);
#else
      Fail("this floor was built without libpq");
#endif
    } else {
      engine = std::make_unique<TSqlite>(db, sortHelpers);
    }

    const auto start = std::chrono::steady_clock::now();
    engine->Begin();
    std::vector<bool> prepared(log.Statements.size(), false);
    struct TSpent {
      size_t Executions = 0;
      int64_t Rows = 0;
      std::chrono::steady_clock::duration Time{};
    };
    std::vector<TSpent> spent(log.Statements.size());
    int64_t rows = 0, maxRows = 0;
    uint64_t bytes = 0;
    for (const TExecution& execution : log.Executions) {
      line = execution.Line;
      if (!prepared[execution.Statement]) {
        engine->Prepare(execution.Statement, log.Statements[execution.Statement]);
        prepared[execution.Statement] = true;
      }
      const auto executed = std::chrono::steady_clock::now();
      const TResult result = engine->Execute(execution.Statement, execution.Params);
      TSpent& mine = spent[execution.Statement];
      mine.Time += std::chrono::steady_clock::now() - executed;
      ++mine.Executions;
      mine.Rows += result.Rows;
      if (result.Rows != execution.Rows) {
        Fail(std::to_string(result.Rows) + " rows where the run had " +
             std::to_string(execution.Rows) + " (is this the run's database?)");
      }
      rows += result.Rows;
      maxRows = std::max(maxRows, result.Rows);
      bytes += result.Bytes;
    }
    line = 0;
    engine->Commit();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "seconds=%.3f executions=%zu statements=%zu rows=%lld max_rows=%lld text_bytes=%llu\n",
        seconds, log.Executions.size(), log.Statements.size(), static_cast<long long>(rows),
        static_cast<long long>(maxRows), static_cast<unsigned long long>(bytes));
    if (byStatement) {
      for (size_t k = 0; k < spent.size(); ++k) {
        std::string start = log.Statements[k].substr(0, 72);
        for (char& c : start)
          if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        std::printf("statement=%zu executions=%zu seconds=%.3f rows=%lld sql=%s\n", k + 1,
                    spent[k].Executions, std::chrono::duration<double>(spent[k].Time).count(),
                    static_cast<long long>(spent[k].Rows), start.c_str());
      }
    }
    return 0;
  } catch (const std::exception& e) {
    if (line != 0) {
      std::fprintf(stderr, "floor: %s:%zu: %s\n", logFile.c_str(), line, e.what());
    } else {
      std::fprintf(stderr, "floor: %s\n", e.what());
    }
    return 1;
  }
}
