// zk_test_db OUT SCHEMA [SCRIPT...]: a SQLite database for the browser tests, made from the
// schema and scripts of rows, so that a test can hold rows the demo generator never makes (a
// person whose name is markup).

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/data/Connection.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zk_test_db OUT SCHEMA [SCRIPT...]\n");
    return 2;
  }
  try {
    std::filesystem::remove(argv[1]);
    zk::TzkOpenOptions options;
    options.ReadOnly = false;
    options.Create = true;
    auto connection = zk::OpenConnection(argv[1], options);
    for (int i = 2; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      if (!in) throw std::runtime_error(std::string("cannot read ") + argv[i]);
      std::ostringstream text;
      text << in.rdbuf();
      connection->ExecuteScript(text.str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zk_test_db: %s\n", e.what());
    return 1;
  }
  return 0;
}
