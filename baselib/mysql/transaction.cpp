// Transactions: a body run inside BEGIN ... COMMIT on one connection, run
// again whole when the database picked it as a deadlock victim or its lock
// wait timed out, never when the connection was lost.
#include "baselib/common/log.h"
#include "baselib/mysql/error_text.h"
#include "baselib/mysql/mysql.h"
#include "baselib/mysql/pool.h"
#include "baselib/mysql/rerun.h"
#include "baselib/mysql/result_rows.h"
#include "baselib/mysql/statement_text.h"

namespace baselib::mysql {
namespace {

using baselib::common::Log;

constexpr char kCommitsInsideTransaction[] =
    "CREATE, ALTER, DROP, TRUNCATE, RENAME and other statements that commit by themselves are refused inside a "
    "transaction; run them one at a time";

// Statements on one connection inside a transaction. After a conflict or the
// loss of the connection the server has ended the transaction (or may
// have), so every later statement is refused with that first failure:
// nothing the body runs afterwards may commit on its own.
class ConnTx : public Tx {
 public:
  explicit ConnTx(Conn& conn) : conn_(conn) {}

  RowsResult Query(std::string_view sql, const Params& params) override {
    RowsResult out;
    MYSQL_RES* res = nullptr;
    if (!(out.error = Run(sql, params, &res)).empty() || !res) return out;
    Table table;
    ReadRows(res, table);
    out.rows = RowMaps(table);
    return out;
  }

  ExecResult Exec(std::string_view sql, const Params& params) override {
    ExecResult out;
    if (!(out.error = Run(sql, params, nullptr)).empty()) return out;
    my_ulonglong affected = mysql_affected_rows(conn_.handle());
    out.affected = affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
    out.insertId = mysql_insert_id(conn_.handle());
    return out;
  }

  // The first conflict or connection loss, if any; its error text.
  bool ended() const { return ended_; }
  FailureKind endedBy() const { return endedBy_; }
  const std::string& endError() const { return endError_; }

 private:
  std::string Run(std::string_view sql, const Params& params, MYSQL_RES** res) {
    if (ended_) return endError_;
    std::string error;
    if (CommitsImplicitly(sql)) {
      error = kCommitsInsideTransaction;
    } else if (std::string bound; (error = conn_.Bind(sql, params, bound)).empty()) {
      error = conn_.Run(bound, res);
      if (!error.empty()) {
        FailureKind kind = ClassifyError(conn_.errorNumber());
        if (kind != FailureKind::Other) {
          ended_ = true;
          endedBy_ = kind;
          endError_ = error;
        }
      }
    }
    if (!error.empty()) Log("ExecuteSql Erorr:", sql, " [", error, "]");
    return error;
  }

  Conn& conn_;
  bool ended_ = false;
  FailureKind endedBy_ = FailureKind::Other;
  std::string endError_;
};

Attempt RunOnce(Pool& pool, const std::function<std::string(Tx&)>& body) {
  Attempt out;
  std::unique_ptr<Conn> conn = pool.Acquire(out.error);
  if (!conn) {
    out.error = Unavailable("START TRANSACTION", out.error);
    return out;
  }
  if (!(out.error = conn->Run("START TRANSACTION", nullptr)).empty()) {
    Log("ExecuteSql Erorr:START TRANSACTION [", out.error, "]");
    if (conn->lost()) out.error = kDatabaseUnavailable;
    return out;
  }
  ConnTx tx(*conn);
  std::string result;
  try {
    result = body(tx);
  } catch (const std::exception& e) {
    result = e.what();
  } catch (...) {
    result = "transaction body failed";
  }
  // A conflict or a lost connection decides, whatever the body made of it.
  if (tx.ended()) {
    if (tx.endedBy() == FailureKind::ConnectionLost) {
      // The server rolls back the transaction of a connection it lost.
      out.error = Unavailable("connection lost inside a transaction, nothing of it was committed", tx.endError());
      return out;
    }
    conn->Run("ROLLBACK", nullptr);
    out.error = tx.endError();
    out.conflict = true;
    return out;
  }
  if (!result.empty()) {
    if (!conn->Run("ROLLBACK", nullptr).empty()) conn->MarkBroken();
    out.error = result;
    return out;
  }
  if ((out.error = conn->Run("COMMIT", nullptr)).empty()) return out;
  FailureKind kind = ClassifyError(conn->errorNumber());
  if (kind == FailureKind::ConnectionLost) {
    // The commit may have reached the server before the connection broke:
    // running the body again could apply it twice.
    out.error = Unavailable("connection lost at commit, the transaction may or may not have been applied", out.error);
    return out;
  }
  Log("ExecuteSql Erorr:COMMIT [", out.error, "]");
  conn->Run("ROLLBACK", nullptr);
  // A cluster reports a write set that lost to another node's at commit.
  out.conflict = kind == FailureKind::Conflict;
  return out;
}

}  // namespace

std::string WithTransaction(const std::function<std::string(Tx&)>& body) {
  std::shared_ptr<Pool> pool = CurrentPool();
  if (!pool) {
    Log("ExecuteSql Erorr:START TRANSACTION [", kNoPool, "]");
    return kNoPool;
  }
  return RunWithinBudget(*pool, "transaction", [&] { return RunOnce(*pool, body); });
}

BatchResult ExecuteSql_Tx(const std::vector<Statement>& statements) {
  BatchResult out;
  for (const Statement& s : statements) {
    if (CommitsImplicitly(s.sql)) {
      Log("ExecuteSql Erorr:", s.sql, " [", kCommitsInsideTransaction, "]");
      out.error = kCommitsInsideTransaction;
      return out;
    }
  }
  out.error = WithTransaction([&](Tx& tx) {
    out.each.clear();  // a run again starts over
    for (const Statement& s : statements) {
      if (s.sql.empty()) continue;
      ExecResult r = tx.Exec(s.sql, s.params);
      if (!r.error.empty()) return r.error;
      out.each.push_back(r);
    }
    return std::string();
  });
  if (!out.error.empty()) out.each.clear();
  return out;
}

}  // namespace baselib::mysql
