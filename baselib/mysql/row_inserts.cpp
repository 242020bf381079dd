/*
 * Shortens a batch by appending the value tuple of an insert to the previous statement when both
 * have the same text. One pass keeps the open run's row count and estimated size; whatever does
 * not fit starts a new entry.
 */
#include "baselib/mysql/row_inserts.h"

#include <string>
#include <string_view>

namespace baselib::mysql {
namespace {

constexpr std::string_view kValues = " VALUES (";

// What a value may take in the statement text: quoting can double a text.
size_t QuotedSize(const Param& p) { return 2 * p.text().size() + 24; }

size_t QuotedSize(const Params& params) {
  size_t size = 0;
  for (const auto& p : params) size += QuotedSize(p);
  return size;
}

}  // namespace

std::vector<Statement> JoinRowInserts(const std::vector<Statement>& statements, size_t maxBytes, size_t maxRows) {
  std::vector<Statement> joined;
  const Statement* runStart = nullptr;  // the first insert of the open run
  size_t rows = 0, bytes = 0;
  for (const Statement& s : statements) {
    const size_t at = s.sql.find(kValues);
    // A further parenthesis after VALUES, as in "VALUES (NOW(), ?)" or a second tuple, rules the
    // statement out.
    const bool oneRow = s.sql.starts_with("INSERT ") && at != std::string::npos && s.sql.ends_with(")") &&
                        s.sql.find('(', at + kValues.size()) == std::string::npos;
    const size_t size = QuotedSize(s.params);
    if (oneRow && runStart != nullptr && s.sql == runStart->sql && rows < maxRows && bytes + size <= maxBytes) {
      // Minus one keeps the opening parenthesis: "INSERT INTO t (a) VALUES (?)" adds ", (?)".
      joined.back().sql += ", " + s.sql.substr(at + kValues.size() - 1);
      joined.back().params.insert(joined.back().params.end(), s.params.begin(), s.params.end());
      ++rows;
      bytes += size;
      continue;
    }
    joined.push_back(s);
    runStart = oneRow ? &s : nullptr;
    rows = 1;
    bytes = size;
  }
  return joined;
}

}  // namespace baselib::mysql
