#pragma once
// Splitting of ";"-joined statement texts and binding of placeholder values.
// Quotes, back-quoted names and comments are skipped, so a ";" or "?" inside
// them is text, not syntax.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "baselib/mysql/param.h"

namespace baselib::mysql {

struct StatementPiece {
  std::string text;        // one statement, without its ";"
  size_t placeholders = 0;  // "?" outside quotes and comments
};

// Splits a text into its statements; blank pieces are dropped.
std::vector<StatementPiece> SplitStatements(std::string_view sql);

// True for a statement that ends the transaction it runs in by itself
// (CREATE, ALTER, DROP, TRUNCATE, RENAME, GRANT, BEGIN, COMMIT and the like),
// so that it cannot be part of an all-or-none group. Judged by its first
// word after blanks and comments; a version comment ("/*!50100 ...") counts
// as text the server runs.
bool CommitsImplicitly(std::string_view statement);

// True for a statement that, run on its own outside a transaction, the
// server rolls back whole when it fails on a conflict, so that running it
// again cannot apply anything twice. A procedure call is not: the
// statements it ran before the conflict stay committed.
bool RunsAgainWhole(std::string_view statement);

// Replaces each placeholder of `sql` by its value, written as a literal by
// `quoteText` (which escapes on the connection). Returns an error text when
// the number of values differs from the number of placeholders.
std::string BindParams(std::string_view sql, const Params& params,
                       const std::function<std::string(const std::string&)>& quoteText,
                       std::string& out);

}  // namespace baselib::mysql
