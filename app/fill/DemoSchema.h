#pragma once

#include <string>
#include <vector>

namespace zk {

// A schema script in the order a bulk load wants it: the tables first without their primary
// keys, then the keys and indexes, made once the rows are in (an engine builds an index of
// rows it has at once far faster than it keeps one up to date row by row).
struct TSchemaPhases {
  std::string Tables;               // every statement but CREATE INDEX, with table-level
                                    // PRIMARY KEY clauses taken out
  std::string Keys;                 // ALTER TABLE ... ADD PRIMARY KEY, then the CREATE INDEXes
  std::vector<std::string> Created; // the tables' names, in the script's order
};

// Splits `schema` (statements separated by ';', comments "--" to the end of a line). A table
// whose key is declared on a column ("... INTEGER PRIMARY KEY") keeps it; a statement it does
// not recognise stays in Tables as it is.
TSchemaPhases SplitSchema(const std::string& schema);

}  // namespace zk
