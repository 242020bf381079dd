#pragma once
// The checks that turn a database tag's attributes into statement parts.
// A theme (or a request value a theme lets through) never contributes
// statement text: table and column names must be plain identifiers, the
// table must be one a public page may show, and every literal of the query
// becomes a bound value.
#include <string>
#include <string_view>

#include "baselib/mysql/param.h"

namespace tpEngine {

struct CheckedPart {
  std::string sql;                 // statement text built by this code only
  baselib::mysql::Params params;   // the literals, in placeholder order
  std::string error;               // empty when the attribute was accepted
};

// True for the tables a public page may read.
bool IsPublicTable(std::string_view table);
// `fields`: empty gives "*", otherwise a comma list of column names.
CheckedPart CheckFieldList(std::string_view fields);
// `sort`: a comma list of column names, each optionally "asc" or "desc".
CheckedPart CheckSortList(std::string_view sort);
// `query`: comparisons of a column with a literal (a number, or a text in
// single or double quotes), joined by "and"/"or", with parentheses.
// Operators: = != <> < > <= >= like. Gives the condition with "?" for
// every literal.
CheckedPart smethod_8(std::string_view query);

}  // namespace tpEngine
