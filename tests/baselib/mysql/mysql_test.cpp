/*
 * Runs the query helpers against a real scratch database and checks both what they return and what
 * they log. DatabaseTest keeps one table, t, for its tests, empties it before each one and
 * collects log lines in a shared list guarded by a mutex. Its tests cover the shapes of results,
 * the binding of values, all-or-none groups, transactions and the rule that bound values stay out
 * of errors and logs. InitDBTest breaks conf/app.conf on purpose, so it must put the file and the
 * connection pool back before other tests go on.
 */
#include "baselib/mysql/mysql.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>

#include "baselib/common/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace baselib::mysql {
namespace {

// Guards g_logs: the log sink may be called from the threads a test starts, while the test itself
// reads the list.
std::mutex g_logMutex;
std::vector<std::string> g_logs;

// Copies the line, because a string_view does not own its text and the list outlives the call.
void CaptureLog(std::string_view line) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_logs.emplace_back(line);
}

class DatabaseTest : public ::testing::Test {
 protected:
  // Runs once for all the tests of the class, so the table and its AUTO_INCREMENT counter carry
  // over between them; only the rows are removed in SetUp. Tests therefore insert fixed ids or
  // compare generated ids relative to one another.
  static void SetUpTestSuite() {
    zdtest::InitDatabase();
    ASSERT_EQ(ExecuteSql("CREATE TABLE IF NOT EXISTS t (id INT PRIMARY KEY AUTO_INCREMENT, "
                         "name VARCHAR(255) NULL, money DECIMAL(10,2) NOT NULL DEFAULT 0, "
                         "at DATETIME NULL, note TEXT NULL)"),
              "");
  }
  void SetUp() override {
    // The rows go before the capture starts, so the list holds only what the test body logs. If
    // this fails, gtest skips the body.
    ASSERT_EQ(ExecuteSql("DELETE FROM t"), "");
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logs.clear();
    baselib::common::SetLogSink(CaptureLog);
  }
  void TearDown() override { baselib::common::SetLogSink(nullptr); }

  // Joins a copy of the lines under the lock, so callers can search the text while other threads
  // still log.
  static std::string Logs() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::string all;
    for (auto& l : g_logs) all += l + "\n";
    return all;
  }
};

// SingleValue has no way to report an error: no row, too many columns, a NULL and a missing table
// all come back as an empty string. Callers that must tell these apart need SingleValue2.
TEST_F(DatabaseTest, SingleValueTakesTheLastRowAndRefusesBadShapes) {
  ASSERT_EQ(ExecuteSql("INSERT INTO t (id, name) VALUES (1,'a'),(2,'b'),(3,'c')"), "");
  EXPECT_EQ(SingleValue("SELECT name FROM t ORDER BY id"), "c");
  EXPECT_EQ(SingleValue("SELECT name FROM t WHERE id > 10"), "");
  // Two columns are refused rather than cut to the first one; the log, checked next, is the only
  // sign of it.
  EXPECT_EQ(SingleValue("SELECT id, name FROM t ORDER BY id"), "");
  EXPECT_NE(Logs().find("  Content: SELECT id, name FROM t ORDER BY id"), std::string::npos) << Logs();
  // The last row's NULL wins over earlier values.
  ASSERT_EQ(ExecuteSql("INSERT INTO t (id, name) VALUES (4, NULL)"), "");
  EXPECT_EQ(SingleValue("SELECT name FROM t ORDER BY id"), "");
  EXPECT_EQ(SingleValue("SELECT name FROM no_such_table"), "");
}

// Unlike SingleValue, the result carries an error text, so a missing table (error set) differs
// from an empty one (value "0", no error).
TEST_F(DatabaseTest, SingleValue2ReportsErrorsForProbes) {
  auto missing = SingleValue2("SELECT COUNT(*) FROM no_such_table");
  EXPECT_EQ(missing.value, "");
  EXPECT_NE(missing.error, "");
  auto present = SingleValue2("SELECT COUNT(*) FROM t");
  EXPECT_EQ(present.value, "0");
  EXPECT_EQ(present.error, "");
}

TEST_F(DatabaseTest, ExecuteSqlRsGivesRowMaps) {
  ASSERT_EQ(ExecuteSql("INSERT INTO t (id, name, money, at) VALUES (7, NULL, 12.5, '2024-03-05 06:07:08')"), "");
  // Picks columns that show the conversions: NULL becomes "", DECIMAL(10,2) pads 12.5 to "12.50",
  // and DATETIME gains a T and the +08:00 offset. Two columns are called id, and since a row is a
  // map by name only one can stay: the later one, whose value is the NULL name.
  auto r = ExecuteSqlRs("SELECT id, name, money, at, id AS x, name AS id FROM t");
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0]["name"], "");
  EXPECT_EQ(r.rows[0]["money"], "12.50");
  EXPECT_EQ(r.rows[0]["at"], "2024-03-05T06:07:08+08:00");
  EXPECT_EQ(r.rows[0]["x"], "7");
  EXPECT_EQ(r.rows[0]["id"], "");  // the later "id" column wins
  // Finding no row is not an error: the error stays empty and so does the list.
  auto none = ExecuteSqlRs("SELECT id FROM t WHERE id = ?", {99});
  EXPECT_EQ(none.error, "");
  EXPECT_TRUE(none.rows.empty());
  auto bad = ExecuteSqlRs("SELEC nonsense");
  EXPECT_NE(bad.error, "");
  EXPECT_NE(Logs().find("ExecuteSqlRs1 Error:"), std::string::npos);
  EXPECT_NE(Logs().find(" [sql]:SELEC nonsense"), std::string::npos);
}

TEST_F(DatabaseTest, AFailingStatementRollsBackTheWholeText) {
  // Values are handed out across the whole text in order: "first" goes to the first statement,
  // none to the second, "third" to the last. The second fails on a missing table, so the first
  // insert must be undone and the count is 0.
  std::string err = ExecuteSql("INSERT INTO t (id, name) VALUES (1, ?); INSERT INTO nowhere VALUES (1); "
                               "INSERT INTO t (id, name) VALUES (3, ?)",
                               {"first", "third"});
  EXPECT_NE(err, "");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM t"), "0");
  EXPECT_NE(Logs().find("ExecuteSql Erorr:"), std::string::npos);

  EXPECT_EQ(ExecuteSql("INSERT INTO t (id, name) VALUES (1, ?); UPDATE t SET name = ? WHERE id = 1", {"a", "b"}), "");
  EXPECT_EQ(SingleValue("SELECT name FROM t WHERE id = 1"), "b");
}

// The third entry reuses id 1, so the list fails after one insert has already run, and that insert
// must be rolled back. The empty entry neither fails nor counts as a statement.
TEST_F(DatabaseTest, ExecuteSqlArrSkipsEmptyAndRollsBackOnFailure) {
  std::vector<Statement> list = {
      {"INSERT INTO t (id, name) VALUES (1, ?)", {"A"}},
      {"", {}},
      {"INSERT INTO t (id, name) VALUES (1, ?)", {"duplicate key"}},
      {"INSERT INTO t (id, name) VALUES (3, ?)", {"C"}},
  };
  EXPECT_NE(ExecuteSql_Arr(list), "");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM t"), "0");
  // Removes the duplicate at index 2 and leaves the empty entry in place. Id 1 is free again after
  // the rollback, so the same list now yields "A,C".
  list.erase(list.begin() + 2);
  EXPECT_EQ(ExecuteSql_Arr(list), "");
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(name ORDER BY id) FROM t"), "A,C");
}

// Each value would break a statement that was put together carelessly: quotes and backslashes end
// or escape a literal, a semicolon splits the text, and a "?" inside a value must not be taken for
// another mark.
TEST_F(DatabaseTest, BoundValuesRoundTripUnchanged) {
  const std::vector<std::string> values = {
      "it's",
      "back\\slash",
      "semi;colon",
      "\"double\" and `tick`",
      "'; DROP TABLE t; --",
      "?",
      "\x01\x02\x7f binary-looking \xe4\xb8\xad",
      "line\r\nbreak\ttab",
      "%_ wildcards",
      "0x41424344",
  };
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(ExecuteSql("INSERT INTO t (id, name, note) VALUES (?, ?, ?)", {static_cast<int>(i + 1), values[i], values[i]}),
              "");
    // Searches by the value as well as reading it back, so it is tested both as stored data and
    // inside a comparison. A value altered in the WHERE clause would match no row and return "".
    EXPECT_EQ(SingleValue("SELECT note FROM t WHERE id = ? AND name = ?", {static_cast<int>(i + 1), values[i]}), values[i]);
  }
  // The count also shows that the text holding DROP TABLE stayed plain data: t still exists with
  // one row per value.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM t"), std::to_string(values.size()));
}

TEST_F(DatabaseTest, LogsCarryTheStatementNotTheValues) {
  // The three calls fail because the table does not exist, which makes them log. Their results are
  // dropped, since only the log matters here.
  ExecuteSql("INSERT INTO nowhere (a) VALUES (?)", {"secret-value-123"});
  ExecuteSqlRs("SELECT * FROM nowhere WHERE a = ?", {"secret-value-123"});
  SingleValue("SELECT a FROM nowhere WHERE a = ?", {"secret-value-123"});
  EXPECT_NE(Logs().find("INSERT INTO nowhere (a) VALUES (?)"), std::string::npos);
  EXPECT_EQ(Logs().find("secret-value-123"), std::string::npos) << Logs();
}

// Failures whose database text would quote the bound value back (a unique
// key holding an API key or a code, a value that does not convert, the rest
// of a broken statement): the log and the returned error name the
// statement, the error number and the key, never the value.
TEST_F(DatabaseTest, FailuresNeverQuoteBoundValuesBack) {
  ASSERT_EQ(ExecuteSql("CREATE TABLE IF NOT EXISTS uk (id INT PRIMARY KEY AUTO_INCREMENT, "
                       "code VARCHAR(64) NOT NULL DEFAULT '', UNIQUE KEY apikey_unique (code))"),
            "");
  ASSERT_EQ(ExecuteSql("DELETE FROM uk"), "");
  const std::string marker = "apikey-MARKER-7f3a";
  // Takes the marker first, so later inserts of the same code hit the unique key, whose error
  // message would quote it.
  ASSERT_EQ(ExecuteSql("INSERT INTO uk (code) VALUES (?)", {marker}), "");
  struct Case {
    const char* name;
    std::function<std::string()> run;
    const char* errorPart;  // in the returned error and the log
  };
  // One case for each route by which a failure can reach the caller: a single statement, a counted
  // one, a group, a transaction and a read. The error parts hold only the number and fixed
  // wording, plus the key name for duplicates.
  const Case cases[] = {
      {"duplicate key", [&] { return ExecuteSql("INSERT INTO uk (code) VALUES (?)", {marker}); },
       "Error 1062: Duplicate entry for key 'apikey_unique'"},
      {"duplicate key with counts", [&] { return ExecuteSql_Affected("INSERT INTO uk (code) VALUES (?)", {marker}).error; },
       "Error 1062: Duplicate entry for key 'apikey_unique'"},
      {"duplicate key in a group",
       [&] { return ExecuteSql("UPDATE uk SET code = code; INSERT INTO uk (code) VALUES (?)", {marker}); },
       "Error 1062: Duplicate entry for key 'apikey_unique'"},
      {"duplicate key in a transaction",
       [&] {
         return WithTransaction([&](Tx& tx) { return tx.Exec("INSERT INTO uk (code) VALUES (?)", {marker}).error; });
       },
       "Error 1062: Duplicate entry for key 'apikey_unique'"},
      {"value that does not convert", [&] { return ExecuteSql("INSERT INTO uk (id) VALUES (?)", {marker}); },
       "Error 1366"},
      {"broken statement", [&] { return ExecuteSql("INSERT INTO uk (code) VALUES (?) garbage", {marker}); },
       "Error 1064: You have an error in your SQL syntax"},
      {"read of a broken statement", [&] { return ExecuteSqlRs("SELECT id FROM uk WHERE code = ? garbage", {marker}).error; },
       "Error 1064"},
  };
  for (const auto& c : cases) {
    zdtest::LogCapture log;
    std::string error = c.run();
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    // Looks for the middle of the marker rather than the whole, so a value quoted only in part is
    // caught too.
    EXPECT_EQ(error.find("MARKER"), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(log.Text().find(c.errorPart), std::string::npos) << c.name << ": " << log.Text();
    EXPECT_NE(log.Text().find("uk"), std::string::npos) << c.name << ": " << log.Text();  // the statement
    EXPECT_EQ(log.Text().find("MARKER"), std::string::npos) << c.name << ": " << log.Text();
  }
  // Only the seed row is left: none of the failed inserts added anything, not even the one grouped
  // behind an UPDATE.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM uk"), "1");
}

// Statements that commit by themselves would leave the earlier statements of
// an all-or-none group applied: such groups are refused before anything
// runs. One statement alone (as the migration runs them) still runs.
TEST_F(DatabaseTest, GroupsWithStatementsThatCommitByThemselvesAreRefused) {
  // Mixes plain statements with disguised ones: lower case behind a comment, a DROP inside an
  // executable comment, and COMMIT or START TRANSACTION, which would end the group's transaction
  // early.
  const std::vector<std::string> committing = {
      "CREATE TABLE made_here (id INT PRIMARY KEY)",
      "ALTER TABLE t ADD COLUMN extra INT NOT NULL DEFAULT 0",
      "DROP TABLE t",
      "TRUNCATE TABLE t",
      "RENAME TABLE t TO t_old",
      "  /* why */ create index by_name ON t (name)",
      "/*!40101 DROP TABLE t */",
      "COMMIT",
      "START TRANSACTION",
  };
  for (const auto& ddl : committing) {
    zdtest::LogCapture log;
    std::string error = ExecuteSql("INSERT INTO t (id, name) VALUES (1, ?); " + ddl, {"kept?"});
    EXPECT_NE(error.find("refused inside a transaction"), std::string::npos) << ddl << ": " << error;
    EXPECT_NE(log.Text().find("refused inside a transaction"), std::string::npos) << ddl;
    // The other two group helpers must give the same text. ExecuteSql_Arr refuses even a list of
    // one, whereas ExecuteSql runs such a statement when it stands alone.
    EXPECT_EQ(ExecuteSql_Tx({{"INSERT INTO t (id, name) VALUES (2, 'b')", {}}, {ddl, {}}}).error, error) << ddl;
    EXPECT_EQ(ExecuteSql_Arr({{ddl, {}}}), error) << ddl;
    // "0" shows two things: no insert was kept, and t is still there, because a dropped or renamed
    // table would make SingleValue return "".
    EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM t"), "0") << ddl;
  }
  // An error is the wanted result here: neither the created nor the renamed table may exist.
  EXPECT_EQ(SingleValue2("SELECT COUNT(*) FROM made_here").error.empty(), false);
  EXPECT_EQ(SingleValue2("SELECT COUNT(*) FROM t_old").error.empty(), false);
  // Alone, one per call, they run.
  EXPECT_EQ(ExecuteSql("CREATE TABLE made_here (id INT PRIMARY KEY)"), "");
  EXPECT_EQ(ExecuteSql("DROP TABLE made_here"), "");
  // Statements that merely contain such words are not refused.
  EXPECT_EQ(ExecuteSql("INSERT INTO t (id, name) VALUES (1, 'create'); UPDATE t SET note = 'DROP TABLE t' WHERE id = 1"),
            "");
  EXPECT_EQ(SingleValue("SELECT note FROM t WHERE id = 1"), "DROP TABLE t");
}

// The second argument is the number of columns expected, and the result has that many entries even
// when no row is found or the query fails. A count of 0 or 25 is refused with a single empty
// string. The value "a|b" shows that columns are not joined and split again on a separator.
TEST_F(DatabaseTest, DualValueReturnsColumnsDirectly) {
  ASSERT_EQ(ExecuteSql("INSERT INTO t (id, name, note) VALUES (1, 'a|b', 'c')"), "");
  EXPECT_EQ(DualValue("SELECT name, note FROM t", 2), (std::vector<std::string>{"a|b", "c"}));
  EXPECT_EQ(DualValue("SELECT name, note, id FROM t WHERE id = 9", 3), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(DualValue("SELECT name FROM t", 0), (std::vector<std::string>{""}));
  EXPECT_EQ(DualValue("SELECT name FROM t", 25), (std::vector<std::string>{""}));
  EXPECT_EQ(DualValue("SELEC broken", 2), (std::vector<std::string>{"", ""}));
  // The query yields one column where two were asked for, so both entries stay empty instead of
  // the first being filled.
  EXPECT_EQ(DualValue("SELECT name FROM t", 2), (std::vector<std::string>{"", ""}));
  // A NULL column stops the row: the columns in front of it take its values.
  ASSERT_EQ(ExecuteSql("INSERT INTO t (id, name, note) VALUES (2, 'x', NULL)"), "");
  // Row 1 fills the entries with "a|b" and "c"; row 2 overwrites the first with "x" and stops at
  // its NULL, so "c" remains. SingleValue differs: there a NULL in the last row clears the value.
  EXPECT_EQ(DualValue("SELECT name, note FROM t ORDER BY id", 2), (std::vector<std::string>{"x", "c"}));
}

TEST_F(DatabaseTest, AffectedRowsAndInsertIdsDecideClaims) {
  auto ins = ExecuteSql_Affected("INSERT INTO t (name, money) VALUES (?, ?)", {"u", "10.00"});
  ASSERT_EQ(ins.error, "");
  EXPECT_EQ(ins.affected, 1u);
  EXPECT_GT(ins.insertId, 0u);
  // The balance is tested and reduced in one statement, so affected tells whether the claim
  // succeeded. The first takes 10.00 to 3.00; the second finds 3.00 below 7.00, matches no row and
  // reports 0 without an error.
  auto first = ExecuteSql_Affected("UPDATE t SET money = money - ? WHERE id = ? AND money >= ?", {"7.00", ins.insertId, "7.00"});
  auto second = ExecuteSql_Affected("UPDATE t SET money = money - ? WHERE id = ? AND money >= ?", {"7.00", ins.insertId, "7.00"});
  EXPECT_EQ(first.affected, 1u);
  EXPECT_EQ(second.affected, 0u);
  EXPECT_EQ(SingleValue("SELECT money FROM t WHERE id = ?", {ins.insertId}), "3.00");

  auto batch = ExecuteSql_Tx({{"INSERT INTO t (name) VALUES (?)", {"p"}}, {"UPDATE t SET note = 'n' WHERE name = ?", {"p"}}});
  ASSERT_EQ(batch.error, "");
  // There is one result per statement, in list order, so each[0] belongs to the INSERT and each[1]
  // to the UPDATE.
  ASSERT_EQ(batch.each.size(), 2u);
  EXPECT_GT(batch.each[0].insertId, ins.insertId);
  EXPECT_EQ(batch.each[1].affected, 1u);
}

TEST_F(DatabaseTest, WithTransactionRollsBackWhenTheBodyRefuses) {
  ASSERT_EQ(ExecuteSql("INSERT INTO t (id, name, money) VALUES (1, 'u', 5)"), "");
  // The returned string decides the outcome: empty commits, anything else rolls back and is passed
  // on to the caller. Here the balance goes from 5 to 15 inside the transaction and is 5.00 again
  // afterwards.
  std::string err = WithTransaction([](Tx& tx) -> std::string {
    auto rows = tx.Query("SELECT money FROM t WHERE id = ? FOR UPDATE", {1});
    if (!rows.error.empty()) return rows.error;
    auto r = tx.Exec("UPDATE t SET money = money + 10 WHERE id = ?", {1});
    if (!r.error.empty()) return r.error;
    return "injected failure after the credit";
  });
  EXPECT_EQ(err, "injected failure after the credit");
  EXPECT_EQ(SingleValue("SELECT money FROM t WHERE id = 1"), "5.00");
}

// Twenty threads try to book the same row. The first UPDATE holds the row lock until its
// transaction ends; the others then find the name is 'done' and match nothing.
TEST_F(DatabaseTest, ConcurrentConditionalClaimsBookOnce) {
  ASSERT_EQ(ExecuteSql("INSERT INTO t (id, name, money) VALUES (1, 'pending', 0)"), "");
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      std::string err = WithTransaction([&](Tx& tx) -> std::string {
        auto claim = tx.Exec("UPDATE t SET name = 'done' WHERE id = 1 AND name = 'pending'");
        if (!claim.error.empty()) return claim.error;
        // A claim that matches no row is not an SQL error, so the count must be checked. Without
        // this line each thread would add its credit and the balance would end at 20.00.
        if (claim.affected != 1) return "already booked";
        auto credit = tx.Exec("UPDATE t SET money = money + 1 WHERE id = 1");
        return credit.error;
      });
      if (err.empty()) ++wins;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_EQ(SingleValue("SELECT money FROM t WHERE id = 1"), "1.00");
}

// Unlike the row maps of ExecuteSqlRs, a Table keeps the order of the SELECT list and tells NULL
// (no value) from an empty string.
TEST_F(DatabaseTest, TableKeepsColumnOrderAndNullFlags) {
  ASSERT_EQ(ExecuteSql("INSERT INTO t (id, name) VALUES (1, NULL)"), "");
  Table tb = ExecuteSqlTable("SELECT name, id FROM t");
  ASSERT_EQ(tb.error, "");
  EXPECT_EQ(tb.columns, (std::vector<std::string>{"name", "id"}));
  ASSERT_EQ(tb.rows.size(), 1u);
  EXPECT_FALSE(tb.rows[0][0].has_value());
  EXPECT_EQ(tb.rows[0][1].value_or("?"), "1");
}

// InitDB's failures, each on its own conf/app.conf.
class InitDBTest : public ::testing::Test {
 protected:
  // Runs even when the test body fails. The file must be written before InitDB, which reads it to
  // open the pool.
  void TearDown() override {
    zdtest::WriteAppConf();
    EXPECT_EQ(InitDB(), "");  // later tests use the scratch database again
  }
};

// Each step gets past the previous failure or replaces it with another. rfind(text, 0) == 0 tests
// for a prefix, as the rest of the message may vary with the system.
TEST_F(InitDBTest, ReportsEachFailureWithItsText) {
  std::filesystem::remove("conf/app.conf");
  EXPECT_EQ(InitDB().rfind("Can't find path:conf/app.conf,Please check whether the file exists:", 0), 0u);

  { std::ofstream("conf/app.conf") << "[listen]\nenKey = x\n"; }
  // The temporary stream closes at the end of its statement, so the file is fully written before
  // InitDB reads it.
  EXPECT_EQ(InitDB().rfind("Read app.conf in the [mysql] configuration Error:", 0), 0u);

  { std::ofstream("conf/app.conf") << "[mysql]\ndbhost = 127.0.0.1\ndbport = 1\ndbuser = x\ndbname = y\n"; }
  // Port 1 is a valid number, so the settings are accepted and the failure comes only when the
  // server is contacted.
  EXPECT_EQ(InitDB().rfind("mysql ping failure,Please start the mysql database and check mysql login information is correct:", 0), 0u);

  { std::ofstream("conf/app.conf") << "[mysql]\ndbhost = 127.0.0.1\ndbport = abc\n"; }
  // "abc" is not a number, so the settings themselves are reported as bad instead of a failed
  // ping.
  EXPECT_EQ(InitDB().rfind("mysql connection pool Error,Please check the value of [mysql] in conf.ini", 0), 0u);
}

}  // namespace
}  // namespace baselib::mysql
