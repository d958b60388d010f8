#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"

namespace zk {

// A statement whose named placeholders ":name" have been replaced by positional ones.
struct TzkPositionalSql {
  std::string Sql;                 // the statement with each placeholder replaced
  std::vector<std::string> Names;  // the placeholder names, in order of appearance
};

// Replaces every ":name" (a colon followed by a letter or '_', then letters, digits or '_')
// outside quoted texts and names, comments and casts ("::") by the positional form `style`
// gives for its 1-based number: "?" (Question), or "$1" (Dollar). The quotes and comments are
// those of the dialect that writes its placeholders so (SqlScanner.h).
enum class TzkPlaceholderStyle { Question, Dollar };
ZK_API TzkPositionalSql ToPositional(const std::string& sql, TzkPlaceholderStyle style);

}  // namespace zk
