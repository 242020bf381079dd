#pragma once
// The database layer: one process-wide MariaDB/MySQL connection pool and the
// query helpers every other package reads and writes through.
//
// Every helper takes the statement and the values bound to its "?"
// placeholders. Errors are values: an empty text means success.
// Log lines and error texts carry the statement text and the database's
// error number, never the bound values nor a value the database quotes back
// (a duplicate key names only the key).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "baselib/mysql/param.h"

namespace baselib::mysql {

using Row = std::map<std::string, std::string>;  // column name -> value as text
using Rows = std::vector<Row>;

struct TextResult {
  std::string value;
  std::string error;
};

struct RowsResult {
  Rows rows;
  std::string error;
};

// Rows in column order with their NULL flags (nullopt is NULL).
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::string error;
};

struct ExecResult {
  std::string error;
  uint64_t affected = 0;  // rows changed by the statement
  uint64_t insertId = 0;  // AUTO_INCREMENT id of the statement, 0 when none
};

struct BatchResult {
  std::string error;
  std::vector<ExecResult> each;  // one per statement run, in order
};

// Opens the pool from [mysql] of conf/app.conf in the working directory.
std::string InitDB();

// The value of the single column of the LAST row; empty on error or no row.
std::string SingleValue(std::string_view sql, const Params& params = {});
// As SingleValue, with the error (an error means e.g. "no such table").
TextResult SingleValue2(std::string_view sql, const Params& params = {});
// All rows as row maps.
RowsResult ExecuteSqlRs(std::string_view sql, const Params& params = {});
// All rows in column order, with NULL flags. Errors are returned, not logged.
Table ExecuteSqlTable(std::string_view sql, const Params& params = {});
// Runs one statement or several joined by ";". Several run in one
// transaction: at the first failure all are rolled back and that error returned.
// A statement that commits by itself (CREATE, ALTER, DROP, TRUNCATE, RENAME,
// ...) would break that promise, so a text of several holding one is
// refused before anything runs; such statements go one per call.
std::string ExecuteSql(std::string_view sql, const Params& params = {});
// Runs the non-empty statements of the list in one transaction, all or none
// (statements that commit by themselves are refused, as for ExecuteSql).
std::string ExecuteSql_Arr(const std::vector<Statement>& statements);
// The n (1..24) column values of the last row; n empty texts when none.
std::vector<std::string> DualValue(std::string_view sql, int n, const Params& params = {});

// One statement, reporting affected rows and the insert id.
ExecResult ExecuteSql_Affected(std::string_view sql, const Params& params = {});
// A group of statements in one transaction, reporting affected rows and
// insert ids of each; all apply or none.
BatchResult ExecuteSql_Tx(const std::vector<Statement>& statements);

// A transaction on one connection, for code that must read (FOR UPDATE)
// and decide between statements. Obtained only through WithTransaction.
class Tx {
 public:
  virtual ~Tx() = default;
  virtual RowsResult Query(std::string_view sql, const Params& params = {}) = 0;
  virtual ExecResult Exec(std::string_view sql, const Params& params = {}) = 0;
};

// The error texts the helpers answer when the database itself failed, the
// same whatever the server said (its own message goes to the log): callers
// pass them on after "-1|", and themes translate them.
//   kDatabaseBusy: conflicts with other writers went on past the re-run budget.
//   kDatabaseUnavailable: the server could not be reached or the connection
//   was lost (then a transaction's commit may or may not have been applied:
//   the log says which).
inline constexpr char kDatabaseBusy[] = "The database is busy, please try again";
inline constexpr char kDatabaseUnavailable[] = "The database is unavailable, please try again later";

// True when text is one of the two, alone or as a "-1|" reply: the
// database failed, which says nothing about the data (after a lost
// connection at commit, not even whether the transaction was applied).
inline bool IsDatabaseFailure(std::string_view text) {
  if (text.starts_with("-1|")) text.remove_prefix(3);
  return text == kDatabaseBusy || text == kDatabaseUnavailable;
}

// Default of [mysql] db_retry_seconds: how long a transaction (or a single
// statement) that keeps meeting conflicts is run again before giving up.
inline constexpr int kDefaultRetrySeconds = 5;

// Runs body inside BEGIN ... COMMIT. A non-empty text from body (or any
// failed statement inside it that body passes back) rolls everything back
// and is returned.
//
// When the database picks the transaction as a deadlock victim or a lock
// wait times out (on a Galera cluster also when another node's write set
// wins at commit), everything is rolled back and body runs again from the
// start, after a random pause that grows with each run, for as long as the
// re-run budget (db_retry_seconds) lasts; then kDatabaseBusy is returned.
// After such a failure the rest of that run's
// statements are refused, so a body that ignores the error cannot write
// outside the transaction. So body must have no effect outside the
// transaction: no module call, mail, HTTP request or file write, and no
// state of its caller that a second run would not set anew (start each run
// by resetting what it fills in). Do those after WithTransaction returned.
//
// A connection lost inside the transaction is never run again (the server
// may have committed it): the loss is logged and kDatabaseUnavailable
// returned; a loss before COMMIT leaves nothing applied. Statements that
// commit by themselves are refused inside body.
std::string WithTransaction(const std::function<std::string(Tx&)>& body);

}  // namespace baselib::mysql
