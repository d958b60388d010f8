#pragma once

// The type of a SQLite result column. SQLite types values, not columns, so it comes from, in
// this order: the declared type of the table column it reads; for a select-list item
// `cast(... as numeric(p,s)) ALIAS`, the cast in the statement's own text (SQLite reports no
// type for it, and stores such amounts as doubles); otherwise the values of the whole column
// (SqliteStatement.cpp). Internal to the SQLite driver.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/Field.h"

namespace zk::sqlite {

struct TColumnType {
  TFieldType Type = TFieldType::ftString;
  int Size = 0;
  int Scale = 0;
};

// The numbers in parentheses of a declared type: "NUMERIC(14,2)" gives {14, 2}.
std::vector<int> TypeArguments(std::string_view declared);

// Fixed-point with scale s, or a double when the scale does not fit a fixed-point field.
TColumnType FixedType(int scale);

// The type of a declared column type, or nothing for a type that says nothing (then the
// values decide). NUMERIC without a scale holds integers and doubles alike: a double.
std::optional<TColumnType> DeclaredType(const char* declared);

struct TCastColumn {
  std::string Name;  // the alias, or the item's own text when it has none
  int Scale;
};

// The items `cast(<expr> as numeric|decimal(p,s)) [as] alias` of the statement's first select
// list (the one that names the columns).
std::vector<TCastColumn> SelectListCasts(std::string_view sql);

bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace zk::sqlite
