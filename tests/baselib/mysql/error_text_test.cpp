/*
 * Feeds literal inputs to three helpers and compares the results, with no database opened.
 * SafeErrorText rewrites an error message so that quoted values drop out, ClassifyError sorts an
 * error number into a kind of failure, and CommitsImplicitly judges a statement by its first word.
 * A failed check prints the input it was given.
 */
#include "baselib/mysql/error_text.h"

#include <gtest/gtest.h>

#include "baselib/mysql/statement_text.h"

namespace baselib::mysql {
namespace {

TEST(SafeErrorText, KeepsIdentifiersDropsQuotedValues) {
  struct Case {
    unsigned int number;
    std::string message, expected;
  };
  // The error number decides what is kept: 1062 and 1586 keep the key name, 1064 is cut before
  // "near", 1366 and 1292 lose their whole text. In the second case the value itself contains "for
  // key 'k'", so the last such phrase must win, giving users.username.
  const std::vector<Case> cases = {
      {1062, "Duplicate entry 'SECRET-1' for key 'apikey'", "Error 1062: Duplicate entry for key 'apikey'"},
      // A value that itself looks like the tail of the message.
      {1062, "Duplicate entry 'x' for key 'k' SECRET' for key 'users.username'",
       "Error 1062: Duplicate entry for key 'users.username'"},
      {1586, "Duplicate entry 'SECRET' for key 'code'", "Error 1586: Duplicate entry for key 'code'"},
      {1062, "Duplicate entry 'SECRET'", "Error 1062: Duplicate entry"},
      {1064, "You have an error in your SQL syntax; check the manual near 'SECRET' at line 1",
       "Error 1064: You have an error in your SQL syntax; check the manual"},
      {1366, "Incorrect integer value: 'SECRET' for column `d`.`t`.`id` at row 1",
       "Error 1366: the database refused the statement"},
      {1292, "Truncated incorrect DOUBLE value: 'SECRET'", "Error 1292: the database refused the statement"},
      {1146, "Table 'd.nowhere' doesn't exist", "Error 1146: Table 'd.nowhere' doesn't exist"},
      {1213, "Deadlock found when trying to get lock; try restarting transaction",
       "Error 1213: Deadlock found when trying to get lock; try restarting transaction"},
      {1644, "credit refused", "Error 1644: credit refused"},
      {2013, "Lost connection to server during query", "Error 2013: Lost connection to server during query"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeErrorText(c.number, c.message), c.expected) << c.message;
}

// The kinds must stay apart: a transaction that meets a conflict is run again, one that loses its
// connection is not.
TEST(ClassifyError, ConflictsAndLostConnections) {
  EXPECT_EQ(ClassifyError(1213), FailureKind::Conflict);
  EXPECT_EQ(ClassifyError(1205), FailureKind::Conflict);
  for (unsigned int n : {2006u, 2013u, 1927u, 1053u}) EXPECT_EQ(ClassifyError(n), FailureKind::ConnectionLost) << n;
  for (unsigned int n : {1062u, 1146u, 1644u, 0u}) EXPECT_EQ(ClassifyError(n), FailureKind::Other) << n;
}

TEST(CommitsImplicitly, JudgesTheFirstWord) {
  struct Case {
    std::string sql;
    bool commits;
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE x (id INT)", true},
      {"  alter table x add y int", true},
      {"\n-- note\nDROP TABLE x", true},
      {"# note\ntruncate x", true},
      {"/* note */ RENAME TABLE a TO b", true},
      {"/*!40101 DROP TABLE x */", true},
      {"/*M!100100 CREATE INDEX i ON x (a) */", true},
      {"(ALTER TABLE x ENGINE=InnoDB)", true},
      {"begin", true},
      {"START TRANSACTION", true},
      {"GRANT ALL ON *.* TO u", true},
      {"INSERT INTO t (a) VALUES ('CREATE')", false},
      {"UPDATE t SET note = 'DROP TABLE t'", false},
      {"SELECT 1", false},
      {"CREATED_AT = 1", false},
      {"DELETE FROM t", false},
      {"", false},
      {"/* CREATE */ SELECT 1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CommitsImplicitly(c.sql), c.commits) << c.sql;
}

}  // namespace
}  // namespace baselib::mysql
