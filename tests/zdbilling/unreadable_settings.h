#pragma once
// A settings read that fails while every other read of the settings table
// still answers: the table is moved behind a view whose column signals an
// error on the rows of one type, so a test reaches the one read it is about
// (the rows of other types, and the other columns, read as before).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_env.h"

namespace zdbilling {

class UnreadableSettings {
 public:
  // column: "value" or "config" of the sysconfig rows of type.
  UnreadableSettings(int type, const std::string& column) {
    const std::string t = std::to_string(type);
    auto read = [&](const char* name) {
      return name == column ? "IF(type = " + t + ", zd_unreadable(), `" + name + "`) AS `" + name + "`"
                            : std::string("`") + name + "`";
    };
    for (const std::string& ddl : {
             std::string("CREATE OR REPLACE FUNCTION zd_unreadable() RETURNS TEXT BEGIN "
                         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'setting unreadable'; RETURN ''; END"),
             std::string("RENAME TABLE sysconfig TO sysconfig_away"),
             "CREATE VIEW sysconfig AS SELECT id, name, ename, " + read("value") + ", remark, type, " + read("config") +
                 ", status, sort, subid, main FROM sysconfig_away",
         }) {
      EXPECT_EQ(zdtest::AdminExec(ddl), "") << ddl;
    }
  }
  ~UnreadableSettings() {
    EXPECT_EQ(zdtest::AdminExec("DROP VIEW sysconfig"), "");
    EXPECT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig_away TO sysconfig"), "");
  }
  UnreadableSettings(const UnreadableSettings&) = delete;
  UnreadableSettings& operator=(const UnreadableSettings&) = delete;
};

}  // namespace zdbilling
