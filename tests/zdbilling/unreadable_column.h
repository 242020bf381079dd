#pragma once
// One read that fails while every other read of its table still answers: the
// table is moved behind a view whose column signals an error on the rows a
// condition picks, so a test reaches the one read it is about (other rows,
// and the other columns, read as before).
#include <gtest/gtest.h>

#include <string>

#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"

namespace zdbilling {

class UnreadableColumn {
 public:
  // condition: SQL over the table's columns, e.g. "type = 5"; "TRUE" for every row.
  UnreadableColumn(const std::string& table, const std::string& column, const std::string& condition)
      : table_(table) {
    auto columns = baselib::mysql::ExecuteSqlRs(
        "SELECT COLUMN_NAME AS name FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
        {table});
    EXPECT_EQ(columns.error, "");
    std::string select;
    for (auto& row : columns.rows) {
      const std::string name = "`" + row["name"] + "`";
      if (!select.empty()) select += ", ";
      select += row["name"] == column ? "IF(" + condition + ", zd_unreadable(), " + name + ") AS " + name : name;
    }
    for (const std::string& ddl : {
             std::string("CREATE OR REPLACE FUNCTION zd_unreadable() RETURNS TEXT BEGIN "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'column unreadable'; RETURN ''; END"),
             "RENAME TABLE " + table + " TO " + table + "_away",
             "CREATE VIEW " + table + " AS SELECT " + select + " FROM " + table + "_away",
         }) {
      EXPECT_EQ(zdtest::AdminExec(ddl), "") << ddl;
    }
  }
  ~UnreadableColumn() {
    EXPECT_EQ(zdtest::AdminExec("DROP VIEW " + table_), "");
    EXPECT_EQ(zdtest::AdminExec("RENAME TABLE " + table_ + "_away TO " + table_), "");
  }
  UnreadableColumn(const UnreadableColumn&) = delete;
  UnreadableColumn& operator=(const UnreadableColumn&) = delete;

 private:
  std::string table_;
};

// Where one read fails, for tables of cases: a column of a table on the rows
// a condition picks.
struct Unreadable {
  const char* table;
  const char* column;
  const char* condition;
};

// What read() answers while that column cannot be read.
template <typename Read>
auto WhileUnreadable(const Unreadable& where, Read read) {
  UnreadableColumn unreadable(where.table, where.column, where.condition);
  return read();
}

}  // namespace zdbilling
