#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace zk {

struct TDemoOptions {
  std::string Database;  // a SQLite file to create, or a PostgreSQL URI
  int64_t Bills = 1000;  // bills in all, split between the two directions
  uint64_t Seed = 1;
  bool Force = false;            // replace an existing database
  std::filesystem::path Schema;  // the schema file (DDL of both directions)
  std::function<void(int64_t done, int64_t total)> Progress;  // optional, per 1000 bills
};

struct TDemoSummary {
  int64_t Companies = 0, Establishments = 0, Persons = 0;
  int64_t BillsSai = 0, BillsEnt = 0, Installments = 0, Payments = 0, FiscalEntries = 0;
};

// The demo period the data is made around: bills dated from 01/10/2024 to 31/07/2025, so that
// a run of 01/01/2025 to 30/06/2025 leaves some out on both sides, and payments that reach
// past 30/06/2025.
constexpr const char* kDemoPeriodStart = "2025-01-01";
constexpr const char* kDemoPeriodEnd = "2025-06-30";

// Creates a demo database: two companies of two establishments each, persons with Brazilian
// names, and for each direction ("Sai" and "Ent") bills of one to six installments, open,
// partly paid and settled ones (SITUACAO 3 exactly when payments and discounts cover the
// value), discounts, payments after the demo period, bills with and without a fiscal entry,
// series present and empty. The same options give the same data on every engine. Everything
// is written in one transaction, through the engine's bulk load where the connection has one
// (the keys and indexes then made after the rows, and the statistics gathered before the
// commit), else with prepared inserts; a SQLite file is built under a temporary name and
// renamed into place, so an interrupted or failed run leaves no half-made database, and a
// PostgreSQL database is left as it was (tables replaced under Force included).
// Raises EUsageError when the database exists and Force is false (for PostgreSQL: when any of
// the report's tables exists), Exception for what the database or the schema file refuse.
TDemoSummary CreateDemoDatabase(const TDemoOptions& options);

}  // namespace zk
