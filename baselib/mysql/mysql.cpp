/*
 * Reads the database settings, installs the shared pool and runs statements that need no explicit
 * transaction. The query helpers go through RunTable, which has RunAlone borrow a connection and
 * execute, then copies the result into a Table; ExecuteSql_Affected calls RunAlone itself because
 * it needs the connection's counts. Text holding several statements is split here and handed to
 * ExecuteSql_Tx. InitDB has to come first: until a pool is set, RunAlone answers kNoPool.
 */
#include "baselib/mysql/mysql.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "baselib/common/log.h"
#include "baselib/mysql/error_text.h"
#include "baselib/mysql/pool.h"
#include "baselib/mysql/rerun.h"
#include "baselib/mysql/result_rows.h"
#include "baselib/mysql/statement_text.h"
#include "baselib/zd/ini_file.h"

namespace baselib::mysql {
namespace {

using baselib::common::Log;

// Runs one statement outside a transaction on a borrowed connection, which
// is returned for its counts (or nullptr with the error). A statement the
// server rolled back whole on a conflict is run again within the budget.
std::unique_ptr<Conn> RunAlone(std::string_view sql, const Params& params, MYSQL_RES** res, std::string& error) {
  // This copy keeps the pool alive for the whole call, even if InitDB installs another one
  // meanwhile.
  std::shared_ptr<Pool> pool = CurrentPool();
  if (!pool) {
    error = kNoPool;
    return nullptr;
  }
  // Filled only by a successful run. A failed attempt's connection goes back when the lambda
  // returns, so a re-run borrows afresh instead of holding one through the pause.
  std::unique_ptr<Conn> done;
  error = RunWithinBudget(*pool, "statement", [&]() {
    Attempt a;
    std::unique_ptr<Conn> conn = pool->Acquire(a.error);
    if (!conn) {
      a.error = Unavailable(sql, a.error);
      return a;
    }
    std::string bound;
    if (!(a.error = conn->Bind(sql, params, bound)).empty()) return a;
    if (!(a.error = conn->Run(bound, res)).empty()) {
      // A conflict is flagged for another run only if RunsAgainWhole accepts the statement.
      // Otherwise the caller gets kDatabaseBusy and the detail stays in the log.
      FailureKind kind = ClassifyError(conn->errorNumber());
      if (kind == FailureKind::ConnectionLost) {
        a.error = Unavailable(sql, a.error);
      } else if (kind == FailureKind::Conflict && !RunsAgainWhole(sql)) {
        Log(sql, " not run again after a conflict: ", a.error);
        a.error = kDatabaseBusy;
      } else {
        a.conflict = kind == FailureKind::Conflict;
      }
      return a;
    }
    done = std::move(conn);
    return a;
  });
  if (!error.empty()) return nullptr;
  return done;
}

// A query's whole result as a table, read on one borrowed connection.
Table RunTable(std::string_view sql, const Params& params) {
  Table table;
  MYSQL_RES* res = nullptr;
  std::unique_ptr<Conn> conn = RunAlone(sql, params, &res, table.error);
  if (conn && res) ReadRows(res, table);  // none on error or for a statement without a result set
  return table;
}

// want is the number of values the caller takes, got the number of columns in the row: (1, 3)
// gives "expected 3 destination arguments in Scan, not 1".
std::string ColumnCountError(size_t want, size_t got) {
  return "sql: expected " + std::to_string(got) + " destination arguments in Scan, not " + std::to_string(want);
}

std::string NullError(size_t index, const std::string& name) {
  return "sql: Scan error on column index " + std::to_string(index) + ", name \"" + name +
         "\": converting NULL to string is unsupported";
}

}  // namespace

// Returns "" on success, else a text that has also been logged. Settings are checked before a pool
// is built, so a bad file or port leaves the current pool untouched.
std::string InitDB() {
  std::string dir;
  {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) {
      dir = buf;
    } else {
      Log("获取数据库路径错误： ", std::strerror(errno));
    }
    std::replace(dir.begin(), dir.end(), '\\', '/');
  }
  baselib::zd::IniFile ini;
  std::string err = ini.Load(dir + "/conf/app.conf");
  if (!err.empty()) {
    std::string msg = "Can't find path:conf/app.conf,Please check whether the file exists:" + err;
    Log(msg);
    return msg;
  }
  // Text with other characters, such as "30s", gives the fallback, and so does a number too large
  // for int, through the exception. "-5" is accepted, so negative values reach the settings.
  auto readInt = [&](const char* key, int fallback) {
    std::string v = ini.Get("mysql", key);
    if (v.empty() || v.find_first_not_of("0123456789-") != std::string::npos) return fallback;
    try {
      return std::stoi(v);
    } catch (...) {
      return fallback;
    }
  };
  ConnSettings settings;
  settings.maxIdle = readInt("db_max_idle", 30);
  // Zero or less means no upper limit in Pool::Acquire.
  settings.maxOpen = readInt("db_max_conn", 100);
  settings.retryBudget = std::chrono::seconds(std::max(0, readInt("db_retry_seconds", kDefaultRetrySeconds)));
  if (!ini.HasSection("mysql")) {
    std::string msg = "Read app.conf in the [mysql] configuration Error:section 'mysql' not found";
    Log(msg);
    return msg;
  }
  // fillDns: the connection settings from the section's keys.
  settings.user = ini.Get("mysql", "dbuser");
  settings.password = ini.Get("mysql", "dbpass");
  settings.host = ini.Get("mysql", "dbhost");
  settings.port = ini.Get("mysql", "dbport");
  settings.database = ini.Get("mysql", "dbname");
  settings.charset = ini.Get("mysql", "charset");

  static std::once_flag libraryInit;
  // mysql_init would do this by itself, but not safely from several threads at once, so it is done
  // once before the first connection opens.
  std::call_once(libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });

  // Pool::Open converts the port with atoi, which would quietly read "33x6" as 33. An empty port
  // passes and becomes 3306 there.
  if (!settings.port.empty() && settings.port.find_first_not_of("0123456789") != std::string::npos) {
    std::string msg =
        "mysql connection pool Error,Please check the value of [mysql] in conf.ini (host, port, user, "
        "password, dbname, charset):invalid port \"" + settings.port + "\"";
    Log(msg);
    return msg;
  }
  auto pool = std::make_shared<Pool>(settings);
  // Installed before the ping: if the server is down now, InitDB reports it, yet later calls can
  // still connect once it is up.
  SetCurrentPool(pool);
  std::string pingError;
  {
    // pingError also receives a failed connect from Acquire. MarkBroken makes the destructor close
    // the connection instead of returning it to the idle list.
    std::unique_ptr<Conn> conn = pool->Acquire(pingError);
    if (conn && mysql_ping(conn->handle()) != 0) {
      pingError = mysql_error(conn->handle());
      conn->MarkBroken();
    }
  }
  if (!pingError.empty()) {
    std::string msg =
        "mysql ping failure,Please start the mysql database and check mysql login information is correct:" +
        pingError;
    Log(msg);
    return msg;
  }
  return "";
}

// Walks all rows and keeps overwriting value, so "a" then "b" gives "b". A NULL in any row, even
// an early one, ends the walk with "". Use SingleValue2 to tell a failure from an empty result.
std::string SingleValue(std::string_view sql, const Params& params) {
  Table t = RunTable(sql, params);
  if (!t.error.empty()) {
    Log(t.error);
    return "";
  }
  std::string value;
  for (const auto& row : t.rows) {
    std::string rowError;
    if (row.size() != 1) {
      rowError = ColumnCountError(1, row.size());
    } else if (!row[0]) {
      rowError = NullError(0, t.columns[0]);
    }
    if (!rowError.empty()) {
      Log(rowError, "  Content: ", sql);
      return "";
    }
    value = *row[0];
  }
  return value;
}

TextResult SingleValue2(std::string_view sql, const Params& params) {
  Table t = RunTable(sql, params);
  TextResult out;
  if (!t.error.empty()) {
    Log(t.error);
    out.error = t.error;
    return out;
  }
  for (const auto& row : t.rows) {
    if (row.size() != 1) {
      out.error = ColumnCountError(1, row.size());
    } else if (!row[0]) {
      out.error = NullError(0, t.columns[0]);
    }
    if (!out.error.empty()) {
      Log(out.error);
      // An earlier row may have set value already; clearing it keeps a result from carrying both a
      // value and an error.
      out.value.clear();
      return out;
    }
    out.value = *row[0];
  }
  return out;
}

Table ExecuteSqlTable(std::string_view sql, const Params& params) { return RunTable(sql, params); }

// A Row is a map keyed by column name, so two columns of the same name cannot both survive;
// ExecuteSqlTable keeps them apart.
RowsResult ExecuteSqlRs(std::string_view sql, const Params& params) {
  RowsResult out;
  Table t = RunTable(sql, params);
  if (!t.error.empty()) {
    Log("ExecuteSqlRs1 Error:", t.error, " [sql]:", sql);
    out.error = t.error;
    return out;
  }
  out.rows = RowMaps(t);
  return out;
}

std::string ExecuteSql_Arr(const std::vector<Statement>& statements) {
  return ExecuteSql_Tx(statements).error;
}

ExecResult ExecuteSql_Affected(std::string_view sql, const Params& params) {
  ExecResult out;
  // The connection stays borrowed through this block because both counts are read from its handle,
  // and another borrower's statement would overwrite them.
  if (std::unique_ptr<Conn> conn = RunAlone(sql, params, nullptr, out.error)) {
    my_ulonglong affected = mysql_affected_rows(conn->handle());
    // The client library reports an error as -1, which in this unsigned type would look like an
    // enormous row count.
    out.affected = affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
    out.insertId = mysql_insert_id(conn->handle());
  }
  if (!out.error.empty()) Log("ExecuteSql Erorr:", sql, " [", out.error, "]");
  return out;
}

// A single statement takes all the values and runs alone; two or more share them out and run in
// one transaction. Either way only the error text comes back.
std::string ExecuteSql(std::string_view sql, const Params& params) {
  std::vector<StatementPiece> pieces = SplitStatements(sql);
  if (pieces.size() <= 1) {
    return ExecuteSql_Affected(pieces.empty() ? std::string_view() : std::string_view(pieces[0].text), params).error;
  }
  // Hand each statement its own share of the values, in order.
  std::vector<Statement> statements;
  // Index of the first value not yet handed out. With two marks in the first statement and one in
  // the second, three values split as 0 and 1, then 2.
  size_t next = 0;
  for (const StatementPiece& p : pieces) {
    Statement s{p.text, {}};
    for (size_t k = 0; k < p.placeholders && next < params.size(); ++k) s.params.push_back(params[next++]);
    statements.push_back(std::move(s));
  }
  // Surplus values are refused before anything runs: three marks with four values stop at next =
  // 3.
  if (next != params.size()) {
    std::string err = "statement has fewer placeholders than the " + std::to_string(params.size()) + " values given";
    Log("ExecuteSql Erorr:", sql, " [", err, "]");
    return err;
  }
  return ExecuteSql_Tx(statements).error;
}

// An n outside 1 to 24 gives a single empty text, not n of them, so callers must not index further
// in that case.
std::vector<std::string> DualValue(std::string_view sql, int n, const Params& params) {
  if (n < 1 || n > 24) return {""};
  std::vector<std::string> slots(n);
  Table t = RunTable(sql, params);
  if (!t.error.empty()) {
    Log(t.error);
    return slots;
  }
  // Slots a row does not reach keep what an earlier row left: ("a", "b") followed by ("c", NULL)
  // ends as "c", "b". A row of the wrong width changes nothing.
  for (const auto& row : t.rows) {
    if (row.size() != static_cast<size_t>(n)) {
      Log(ColumnCountError(n, row.size()));
      continue;
    }
    for (size_t i = 0; i < row.size(); ++i) {
      if (!row[i]) {  // the columns before a NULL take this row's values
        Log(NullError(i, t.columns[i]));
        break;
      }
      slots[i] = *row[i];
    }
  }
  return slots;
}

}  // namespace baselib::mysql
