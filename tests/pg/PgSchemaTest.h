#pragma once

// A test fixture with a schema of its own on the server that ZK_PG_URI names: made before each
// test (named after the prefix, the process and the test), dropped with what it holds after it.
// Without a server the test skips, saying how to run it. zkhost reaches the schema through
// Uri(), whose connection text puts it first on the search path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/data/Connection.h"
#include "tests/pg/PercentEncode.h"

namespace zk::test {

class TPgSchemaTest : public ::testing::Test {
 protected:
  explicit TPgSchemaTest(std::string prefix) : FPrefix(std::move(prefix)) {}

  void SetUp() override {
    const char* uri = std::getenv("ZK_PG_URI");
    if (uri == nullptr || *uri == '\0') {
      GTEST_SKIP() << "PostgreSQL cases skipped: run them with `tests/pg/with-postgres.sh ctest "
                      "--preset default`, or set ZK_PG_URI to a postgresql:// URI of a database "
                      "they may write to";
    }
    FSchema = FPrefix + "_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : FSchema) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FBase = uri;
    TzkOpenOptions writable;
    writable.ReadOnly = false;
    FAdmin = OpenConnection(FBase, writable);
    FAdmin->ExecuteScript("create schema " + FSchema);
  }
  void TearDown() override {
    if (FAdmin) FAdmin->ExecuteScript("drop schema " + FSchema + " cascade");
  }

  // The test's database text, with more server settings (" -cNAME=VALUE") and URI parameters
  // ("&NAME=VALUE") when given.
  std::string Uri(const std::string& settings = {}, const std::string& params = {}) const {
    return FBase + (FBase.find('?') == std::string::npos ? "?" : "&") +
           "options=" + PercentEncode("-csearch_path=" + FSchema + settings) + params;
  }

  std::string FPrefix;
  std::string FBase;    // ZK_PG_URI as given
  std::string FSchema;  // the test's own
  std::unique_ptr<TzkConnection> FAdmin;  // a writable session on FBase
};

}  // namespace zk::test
