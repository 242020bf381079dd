// Transactions under contention against the real MariaDB: deadlocks and
// lock-wait time-outs are run again whole, other failures are not, a lost
// connection is reported with nothing applied, and concurrent transfers
// keep every account equal to its journal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace baselib::mysql {
namespace {

class TransactionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::InitDatabase();
    for (const char* ddl : {
             "CREATE TABLE IF NOT EXISTS pair (id INT PRIMARY KEY, v INT NOT NULL DEFAULT 0, "
             "code VARCHAR(64) NOT NULL DEFAULT '', UNIQUE KEY pair_code (code)) ENGINE=InnoDB",
             "CREATE TABLE IF NOT EXISTS acct (id INT PRIMARY KEY, balance DECIMAL(16,2) NOT NULL DEFAULT 0) "
             "ENGINE=InnoDB",
             "CREATE TABLE IF NOT EXISTS acct_journal (id INT AUTO_INCREMENT PRIMARY KEY, acct INT NOT NULL, "
             "amount DECIMAL(16,2) NOT NULL, balance DECIMAL(16,2) NOT NULL) ENGINE=InnoDB",
             // Reports what a deadlock victim sees, on every call.
             "CREATE PROCEDURE always_conflict() SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, "
             "MESSAGE_TEXT = 'Deadlock found when trying to get lock; try restarting transaction'",
         }) {
      ASSERT_EQ(ExecuteSql(ddl), "");
    }
  }
  void SetUp() override {
    ASSERT_EQ(ExecuteSql("DELETE FROM pair"), "");
    ASSERT_EQ(ExecuteSql("INSERT INTO pair (id, v, code) VALUES (1, 0, 'one'), (2, 0, 'two')"), "");
  }
  static std::string Pair() { return SingleValue("SELECT GROUP_CONCAT(v ORDER BY id) FROM pair"); }
};

// Two transactions lock two rows in opposite orders; the latch holds both
// after their first lock, so the second locks close a real cycle. The
// victim is run again and both complete, each change applied once.
TEST_F(TransactionTest, DeadlockedTransactionsBothCompleteOnce) {
  zdtest::LogCapture log;
  std::latch bothHoldTheirFirstRow(2);
  std::atomic<int> runs{0};
  std::mutex seenMutex;
  std::vector<std::string> seen;  // statement errors met inside the bodies
  auto move = [&](int first, int second, int add) {
    std::atomic<int> mine{0};
    return WithTransaction([&, first, second, add](Tx& tx) -> std::string {
      ++runs;
      bool firstRun = ++mine == 1;
      auto a = tx.Exec("UPDATE pair SET v = v + ? WHERE id = ?", {add, first});
      if (firstRun) bothHoldTheirFirstRow.arrive_and_wait();
      if (!a.error.empty()) return a.error;
      auto b = tx.Exec("UPDATE pair SET v = v + ? WHERE id = ?", {add, second});
      if (!b.error.empty()) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(b.error);
      }
      return b.error;
    });
  };
  std::string errorA, errorB;
  std::thread a([&] { errorA = move(1, 2, 1); });
  std::thread b([&] { errorB = move(2, 1, 10); });
  a.join();
  b.join();
  EXPECT_EQ(errorA, "");
  EXPECT_EQ(errorB, "");
  EXPECT_EQ(runs.load(), 3);  // the victim ran twice
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("Error 1213"), std::string::npos) << seen[0];
  EXPECT_EQ(Pair(), "11,11");
  EXPECT_NE(log.Text().find("run again after a conflict"), std::string::npos) << log.Text();
}

// A lock wait that times out is run again once the holder is gone.
TEST_F(TransactionTest, LockWaitTimeOutIsRunAgain) {
  std::latch held(1), waiterFailedOnce(1);
  std::string holderError;
  std::thread holder([&] {
    holderError = WithTransaction([&](Tx& tx) -> std::string {
      auto r = tx.Exec("UPDATE pair SET v = v + 1 WHERE id = 1");
      held.count_down();
      waiterFailedOnce.wait();
      return r.error;
    });
  });
  held.wait();
  int runs = 0;
  std::string error = WithTransaction([&](Tx& tx) -> std::string {
    ++runs;
    auto r = tx.Exec("SET STATEMENT innodb_lock_wait_timeout = 1 FOR UPDATE pair SET v = v + 10 WHERE id = 1");
    if (runs == 1) {
      EXPECT_NE(r.error.find("Error 1205"), std::string::npos) << r.error;
      waiterFailedOnce.count_down();
    }
    return r.error;
  });
  holder.join();
  EXPECT_EQ(holderError, "");
  EXPECT_EQ(error, "");
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(Pair(), "11,0");
}

// Opens the pool again from conf/app.conf with these [mysql] lines added
// (a later key wins; empty: as the test environment wrote it).
void ReopenPool(const std::string& mysqlLines) {
  zdtest::WriteAppConf("", mysqlLines);
  InitDB();
}

// A conflict on every run is run again, with growing pauses, for as long as
// the re-run budget lasts; then the stable busy text is returned, nothing
// applied, and the server's own message is in the log.
TEST_F(TransactionTest, EndlessConflictGivesUpWhenTheBudgetIsSpent) {
  ReopenPool("db_retry_seconds = 1\n");
  zdtest::LogCapture log;
  int runs = 0;
  const auto start = std::chrono::steady_clock::now();
  std::string error = WithTransaction([&](Tx& tx) -> std::string {
    ++runs;
    if (auto r = tx.Exec("UPDATE pair SET v = v + 1 WHERE id = 1"); !r.error.empty()) return r.error;
    return tx.Exec("CALL always_conflict()").error;
  });
  const auto spent = std::chrono::steady_clock::now() - start;
  ReopenPool("");
  EXPECT_EQ(error, kDatabaseBusy);
  EXPECT_GT(runs, 5);  // more than a count of quick re-runs would give
  EXPECT_GT(spent, std::chrono::milliseconds(400));  // the pauses grew
  EXPECT_EQ(Pair(), "0,0");
  EXPECT_NE(log.Text().find("transaction given up after " + std::to_string(runs) + " runs"), std::string::npos)
      << log.Text();
  EXPECT_NE(log.Text().find("Error 1213: Deadlock found"), std::string::npos) << log.Text();
}

// A budget of 0 runs the transaction once.
TEST_F(TransactionTest, NoBudgetRunsOnce) {
  ReopenPool("db_retry_seconds = 0\n");
  int runs = 0;
  std::string error = WithTransaction([&](Tx& tx) -> std::string {
    ++runs;
    return tx.Exec("CALL always_conflict()").error;
  });
  ReopenPool("");
  EXPECT_EQ(error, kDatabaseBusy);
  EXPECT_EQ(runs, 1);
}

// A statement run on its own that waits on a lock past its time-out is run
// again once the holder is gone; a procedure call that conflicts is not
// (what it ran before stays committed) and answers the busy text.
TEST_F(TransactionTest, SingleStatementsAreRunAgainAfterAConflict) {
  zdtest::LogCapture log;
  std::latch held(1);
  std::string holderError;
  std::thread holder([&] {
    holderError = WithTransaction([&](Tx& tx) -> std::string {
      auto r = tx.Exec("UPDATE pair SET v = v + 1 WHERE id = 1");
      held.count_down();
      while (log.Text().find("statement run again after a conflict") == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return r.error;
    });
  });
  held.wait();
  EXPECT_EQ(ExecuteSql("SET STATEMENT innodb_lock_wait_timeout = 1 FOR UPDATE pair SET v = v + 10 WHERE id = 1"), "");
  holder.join();
  EXPECT_EQ(holderError, "");
  EXPECT_EQ(Pair(), "11,0");

  log.Clear();
  EXPECT_EQ(ExecuteSql("CALL always_conflict()"), kDatabaseBusy);
  EXPECT_EQ(log.Text().find("statement run again"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("Error 1213"), std::string::npos) << log.Text();
}

// A server that cannot be reached answers the stable unavailable text from
// every helper; its own message (naming the address) goes to the log only.
TEST_F(TransactionTest, UnreachableServerAnswersTheUnavailableText) {
  zdtest::LogCapture log;
  std::string tx, alone;
  RowsResult rows;
  TextResult one;
  {
    zdtest::DatabaseOutage outage;
    tx = WithTransaction([](Tx& t) { return t.Exec("UPDATE pair SET v = 1").error; });
    alone = ExecuteSql("UPDATE pair SET v = 1");
    rows = ExecuteSqlRs("SELECT v FROM pair");
    one = SingleValue2("SELECT 1");
  }
  EXPECT_EQ(tx, kDatabaseUnavailable);
  EXPECT_EQ(alone, kDatabaseUnavailable);
  EXPECT_EQ(rows.error, kDatabaseUnavailable);
  EXPECT_EQ(one.error, kDatabaseUnavailable);
  EXPECT_NE(log.Text().find("database unavailable: "), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("Can't connect"), std::string::npos) << log.Text();
  EXPECT_EQ(Pair(), "0,0");
}

// Eight clients update two rows in one order while a second writer updates
// them in the other order at about 300 statements a second, so deadlocks
// keep coming: within the default budget every client transaction ends
// applied, none gives up. The figures (re-runs, the most runs one
// transaction needed) are printed for the record.
TEST_F(TransactionTest, ConflictsWithASecondWriterAllEndWithinTheBudget) {
  // A budget of its own: the sanitizer build shares the machine with the
  // whole suite, which slows every run several times over; what the test
  // shows is that the re-runs end inside the budget, not the default's size.
  ReopenPool("db_retry_seconds = 20\n");
  zdtest::LogCapture log;
  // The writer locks more rows than a client before it comes to theirs, so
  // that the database picks clients as the deadlock victims too.
  ASSERT_EQ(ExecuteSql("DELETE FROM acct"), "");
  for (int id = 1; id <= 10; ++id) ASSERT_EQ(ExecuteSql("INSERT INTO acct (id, balance) VALUES (?, 0)", {id}), "");
  std::atomic<bool> stop{false};
  std::atomic<int> writerStatements{0}, writerGaveUp{0};
  std::thread writer([&] {
    const auto begun = std::chrono::steady_clock::now();
    while (!stop) {
      std::string e = WithTransaction([&](Tx& tx) -> std::string {
        ++writerStatements;
        if (auto r = tx.Query("SELECT id FROM acct FOR UPDATE"); !r.error.empty()) return r.error;
        ++writerStatements;
        if (auto r = tx.Exec("UPDATE pair SET code = code WHERE id = 2"); !r.error.empty()) return r.error;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++writerStatements;
        return tx.Exec("UPDATE pair SET code = code WHERE id = 1").error;
      });
      if (e == kDatabaseBusy) ++writerGaveUp;
      // About 300 statements a second.
      std::this_thread::sleep_until(begun + std::chrono::microseconds(writerStatements * 1000000LL / 300));
    }
  });
  constexpr int kClients = 8, kEach = 20;
  std::atomic<int> applied{0}, gaveUp{0}, mostRuns{0};
  std::vector<std::thread> clients;
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        int runs = 0;
        std::string e = WithTransaction([&](Tx& tx) -> std::string {
          ++runs;
          if (auto r = tx.Exec("UPDATE pair SET v = v + 1 WHERE id = 1"); !r.error.empty()) return r.error;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return tx.Exec("UPDATE pair SET v = v + 1 WHERE id = 2").error;
        });
        if (e.empty()) ++applied;
        else if (e == kDatabaseBusy) ++gaveUp;
        for (int seen = mostRuns; runs > seen && !mostRuns.compare_exchange_weak(seen, runs);) {
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  writer.join();
  ReopenPool("");
  size_t reruns = 0;
  for (size_t at = 0; (at = log.Text().find("transaction run again after a conflict", at)) != std::string::npos; ++at) ++reruns;
  std::printf("second writer: %.0f statements/s; client transactions: %d applied, %d given up; re-runs after a "
              "conflict: %zu; most runs of one client transaction: %d\n",
              writerStatements / seconds, applied.load(), gaveUp.load(), reruns, mostRuns.load());
  EXPECT_EQ(gaveUp.load(), 0);
  EXPECT_EQ(applied.load(), kClients * kEach);
  EXPECT_EQ(Pair(), std::to_string(kClients * kEach) + "," + std::to_string(kClients * kEach));
  EXPECT_GT(mostRuns.load(), 1) << "no client transaction met a conflict";
}

// After a conflict the server has ended the transaction: a body that goes
// on regardless must not write outside it (its statements are refused), and
// it is still run again.
TEST_F(TransactionTest, StatementsAfterAConflictAreRefusedAndTheBodyRunsAgain) {
  int runs = 0;
  std::string afterConflict;
  std::string error = WithTransaction([&](Tx& tx) -> std::string {
    if (++runs == 1) {
      tx.Exec("CALL always_conflict()");
      afterConflict = tx.Exec("UPDATE pair SET v = v + 100 WHERE id = 2").error;
      return "";  // ignores both failures
    }
    return tx.Exec("UPDATE pair SET v = v + 1 WHERE id = 2").error;
  });
  EXPECT_EQ(error, "");
  EXPECT_EQ(runs, 2);
  EXPECT_NE(afterConflict.find("Error 1213"), std::string::npos) << afterConflict;
  EXPECT_EQ(Pair(), "0,1");
}

// Failures of any other kind end the transaction at once, rolled back.
TEST_F(TransactionTest, OtherFailuresAreNotRunAgain) {
  struct Case {
    const char* name;
    std::function<std::string(Tx&)> after;  // runs after a first change
    const char* errorPart;
  };
  const Case cases[] = {
      {"the body refuses", [](Tx&) { return std::string("refused by the body"); }, "refused by the body"},
      {"a duplicate key", [](Tx& tx) { return tx.Exec("UPDATE pair SET code = 'one' WHERE id = 2").error; },
       "Error 1062"},
      {"no such table", [](Tx& tx) { return tx.Exec("UPDATE nowhere SET v = 1").error; }, "Error 1146"},
      {"a statement that commits by itself",
       [](Tx& tx) { return tx.Exec("CREATE TABLE made_inside (id INT PRIMARY KEY)").error; }, "refused inside a transaction"},
      {"an exception", [](Tx&) -> std::string { throw std::runtime_error("thrown by the body"); }, "thrown by the body"},
  };
  for (const auto& c : cases) {
    int runs = 0;
    std::string error = WithTransaction([&](Tx& tx) -> std::string {
      ++runs;
      if (auto r = tx.Exec("UPDATE pair SET v = v + 1 WHERE id = 1"); !r.error.empty()) return r.error;
      return c.after(tx);
    });
    EXPECT_EQ(runs, 1) << c.name;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(Pair(), "0,0") << c.name;
  }
  EXPECT_EQ(SingleValue2("SELECT COUNT(*) FROM made_inside").error.empty(), false);
}

// The transaction's own connection is killed from another one, before a
// later statement or before the commit: the error is reported and logged,
// the body is not run again, nothing of it is applied, and the pool goes on
// with a new connection.
TEST_F(TransactionTest, LostConnectionIsReportedNotRunAgainAndLeavesNoHalfChange) {
  for (bool beforeCommit : {false, true}) {
    zdtest::LogCapture log;
    int runs = 0;
    std::string error = WithTransaction([&](Tx& tx) -> std::string {
      ++runs;
      if (auto r = tx.Exec("UPDATE pair SET v = v + 1 WHERE id = 1"); !r.error.empty()) return r.error;
      auto id = tx.Query("SELECT CONNECTION_ID() AS id");
      if (!id.error.empty() || id.rows.empty()) return "no connection id";
      EXPECT_EQ(zdtest::AdminExec("KILL CONNECTION " + id.rows[0]["id"]), "");
      if (beforeCommit) return "";
      return tx.Exec("UPDATE pair SET v = v + 1 WHERE id = 2").error;
    });
    EXPECT_EQ(runs, 1) << beforeCommit;
    EXPECT_EQ(error, kDatabaseUnavailable) << beforeCommit;
    EXPECT_NE(log.Text().find("connection lost"), std::string::npos) << log.Text();
    EXPECT_EQ(Pair(), "0,0") << beforeCommit;
    EXPECT_EQ(WithTransaction([](Tx& tx) { return tx.Exec("UPDATE pair SET v = v WHERE id = 1").error; }), "");
  }
}

// Outside a transaction the pool replaces connections the server closed
// while they sat idle: the caller sees no error.
TEST_F(TransactionTest, PoolReplacesConnectionsClosedWhileIdle) {
  // Several idle connections in the pool.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { SingleValue("SELECT SLEEP(0.05)"); });
  for (auto& t : threads) t.join();
  auto ids = ExecuteSqlRs("SELECT ID AS id FROM information_schema.PROCESSLIST WHERE DB = DATABASE()");
  ASSERT_EQ(ids.error, "");
  ASSERT_FALSE(ids.rows.empty());
  for (auto& row : ids.rows) zdtest::AdminExec("KILL CONNECTION " + row["id"]);
  for (int i = 0; i < 6; ++i) {
    auto one = SingleValue2("SELECT 1");
    EXPECT_EQ(one.error, "") << i;
    EXPECT_EQ(one.value, "1") << i;
  }
  EXPECT_EQ(ExecuteSql("UPDATE pair SET v = 5 WHERE id = 2"), "");
  EXPECT_EQ(Pair(), "0,5");
}

// 50 transfers at once between 10 accounts, each locking its two accounts
// in whatever order it meets them, so that deadlocks come up and are run
// again: the total is kept and every account equals its journal.
TEST_F(TransactionTest, ConcurrentTransfersKeepTheTotalAndTheJournal) {
  ASSERT_EQ(ExecuteSql("DELETE FROM acct; DELETE FROM acct_journal"), "");
  for (int id = 1; id <= 10; ++id) {
    ASSERT_EQ(ExecuteSql("INSERT INTO acct (id, balance) VALUES (?, 100); "
                         "INSERT INTO acct_journal (acct, amount, balance) VALUES (?, 100, 100)",
                         {id, id}),
              "");
  }
  constexpr int kTransfers = 50;
  std::latch start(kTransfers);
  std::atomic<int> applied{0}, refused{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kTransfers; ++i) {
    threads.emplace_back([&, i] {
      const int from = i % 10 + 1;
      const int to = (i * 7 + 3) % 10 + 1 == from ? from % 10 + 1 : (i * 7 + 3) % 10 + 1;
      const std::string amount = std::to_string(i % 9 * 7 + 5) + "." + std::to_string(i % 100 / 10) + "5";
      bool shortOfMoney = false;
      start.arrive_and_wait();
      std::string error = WithTransaction([&](Tx& tx) -> std::string {
        shortOfMoney = false;
        auto debit = tx.Exec(
            "UPDATE acct SET balance = balance - CAST(? AS DECIMAL(16,2)) WHERE id = ? AND balance >= CAST(? AS DECIMAL(16,2))",
            {amount, from, amount});
        if (!debit.error.empty()) return debit.error;
        if (debit.affected != 1) {
          shortOfMoney = true;
          return "not enough money";
        }
        auto credit = tx.Exec("UPDATE acct SET balance = balance + CAST(? AS DECIMAL(16,2)) WHERE id = ?", {amount, to});
        if (!credit.error.empty()) return credit.error;
        for (auto [account, sign] : {std::pair{from, "-"}, std::pair{to, ""}}) {
          auto now = tx.Query("SELECT balance FROM acct WHERE id = ?", {account});
          if (!now.error.empty()) return now.error;
          auto row = tx.Exec("INSERT INTO acct_journal (acct, amount, balance) VALUES (?, ?, ?)",
                             {account, sign + amount, now.rows.at(0)["balance"]});
          if (!row.error.empty()) return row.error;
        }
        return std::string();
      });
      if (error.empty()) ++applied;
      else if (shortOfMoney) ++refused;
      else ++failed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(applied.load() + refused.load(), kTransfers);
  EXPECT_GT(applied.load(), 0);
  EXPECT_EQ(SingleValue("SELECT SUM(balance) FROM acct"), "1000.00");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM acct_journal"), std::to_string(10 + 2 * applied.load()));
  // Balance = sum of the journal = the balance its newest row recorded.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM acct a WHERE a.balance <> (SELECT SUM(amount) FROM acct_journal j "
                        "WHERE j.acct = a.id) OR a.balance <> (SELECT balance FROM acct_journal j WHERE j.acct = a.id "
                        "ORDER BY id DESC LIMIT 1)"),
            "0");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM acct WHERE balance < 0"), "0");
}

}  // namespace
}  // namespace baselib::mysql
