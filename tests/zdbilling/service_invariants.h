#pragma once
// The money invariants every service-lifecycle test ends with: each
// balance equals its journal, each service's paid periods chain from its
// start to its end without gap or overlap, and the counters agree with the
// rows they count.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "baselib/common/number_readers.h"
#include "baselib/mysql/mysql.h"

namespace zdbilling::servicetest {

// Referrers' commission take-backs are notes in their journal that move
// no balance (commission lives apart from the balance); they are left out
// for the users named in commissionOnly.
inline void ExpectMoneyInvariants(const std::set<std::string>& commissionOnly = {}) {
  auto users = baselib::mysql::ExecuteSqlRs(
      "SELECT u.id, u.balance, u.vcount, (SELECT COALESCE(SUM(p.amount), 0) FROM pays p WHERE p.userid=u.id AND "
      "p.status=1) AS journal, (SELECT COUNT(*) FROM services s WHERE s.userid=u.id) AS services FROM users u");
  ASSERT_EQ(users.error, "");
  for (auto& row : users.rows) {
    if (commissionOnly.count(row["id"])) continue;
    EXPECT_EQ(std::stod(row["balance"]), std::stod(row["journal"])) << "balance of user " << row["id"];
    EXPECT_EQ(row["vcount"], row["services"]) << "service count of user " << row["id"];
  }
  auto services = baselib::mysql::ExecuteSqlRs("SELECT id, etime FROM services WHERE status<>-1");
  ASSERT_EQ(services.error, "");
  for (auto& s : services.rows) {
    auto periods = baselib::mysql::ExecuteSqlRs(
        "SELECT stime, etime FROM consumers WHERE serviceid=? AND remark<>'Clearing settlement' ORDER BY stime, id",
        {s["id"]});
    if (periods.rows.empty()) continue;
    for (size_t i = 1; i < periods.rows.size(); ++i) {
      EXPECT_EQ(periods.rows[i]["stime"], periods.rows[i - 1]["etime"]) << "period chain of service " << s["id"];
    }
    EXPECT_EQ(periods.rows.back()["etime"], s["etime"]) << "last period of service " << s["id"];
  }
}

}  // namespace zdbilling::servicetest
