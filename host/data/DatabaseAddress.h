#pragma once

#include <string>

#include "platform/Export.h"

namespace zk {

// What a database text (`--db`) names, parsed once where the text comes in and passed on from
// there: the engine that opens it (a row of the engine table, host/data/Engines.h), the text as
// given, and the database's file for an engine that keeps a database in one.
struct TzkDatabaseAddress {
  std::string Engine;  // the row's name (TzkEngine::Name)
  std::string Text;    // as given
  std::string File;    // the file's path (UTF-8); empty for an engine reached over a connection

  bool NamesFile() const { return !File.empty(); }
};

// The address of `text`: the engine whose recogniser claims it most strongly (the table's
// rule, Driver.h). Raises EDatabaseError when two engines claim it equally strongly (a fault
// of the table, not of the text).
ZK_API TzkDatabaseAddress ParseDatabaseAddress(const std::string& text);

}  // namespace zk
