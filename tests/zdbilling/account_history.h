#pragma once
// A seeded history for the client's account pages: two customers, ann and
// bob, with services of two product types, money journals and the secrets a
// page must never show (password digests, second passwords, API keys).
#include <string>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "tests/zdbilling/client_area_support.h"
#include "web/ZD/api_key.h"

namespace zdtest {

inline constexpr char kAnnPassword[] = "Ann-pass-2026";
inline constexpr char kBobPassword[] = "Bob-pass-2026";
inline constexpr char kAnnOldApiKey[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kAnnSecondPassword[] = "ann-second-password-9d2e";
inline constexpr char kBobRemark[] = "bob-private-remark-7c1f";
inline constexpr char kBobOrder[] = "2612179990001";
inline constexpr char kAnnTopUp[] = "2612170000001";
inline constexpr char kAnnCharge[] = "2612170000002";
inline constexpr char kAnnPending[] = "2612170000003";
inline constexpr char kAnnOddTime[] = "2612170000004";
// When the seeded journal starts (Unix seconds).
inline constexpr long long kSeedTime = 1781683200;

struct AccountHistory {
  std::string ann;
  std::string bob;
};

// Empties the tables the pages read and seeds them anew.
inline AccountHistory SeedAccountHistory() {
  using baselib::mysql::ExecuteSql;
  for (const char* table : {"services", "pays", "producttype", "mails", "usercertifi", "checklogin"}) {
    EXPECT_EQ(ExecuteSql(std::string("DELETE FROM ") + table), "") << table;
  }
  EXPECT_EQ(ExecuteSql("DELETE FROM users WHERE username <> 'admin'"), "");
  EXPECT_EQ(ExecuteSql("INSERT INTO producttype (id, name, ename) VALUES (1, '云服务器', 'vps'), (2, '虚拟主机', 'host')"),
            "");
  AccountHistory h;
  // ann: no display name yet, an older API key kept as its digest, a second password.
  h.ann = AddCustomer("ann2026", kAnnPassword, "ann@shop.test", "13900000011", ", balance, total, vcount, apikey, adminps",
                      ", 88.5, 11.5, 4, '" + ZD::ApiKeyDigest(kAnnOldApiKey) + "', '" +
                          baselib::encryption::HashPassword(kAnnSecondPassword) + "'");
  h.bob = AddCustomer("bob2026", kBobPassword, "bob@shop.test", "13900000022", ", name, balance, apikey",
                      ", 'Bob Private', 5, 'bob-plain-key-1234'");
  const std::string services =
      "INSERT INTO services (userid, pid, ptid, status, name) VALUES "
      "(?, 1, 1, 0, 'a1'), (?, 1, 1, 0, 'a2'), (?, 2, 2, 3, 'a3'), (?, 1, 1, 4, 'a4'), (?, 1, 1, -1, 'a5'), "
      "(?, 1, 1, 0, 'b1'), (?, 1, 1, 0, 'b2'), (?, 1, 2, 1, 'b3')";
  EXPECT_EQ(ExecuteSql(services, {h.ann, h.ann, h.ann, h.ann, h.ann, h.bob, h.bob, h.bob}), "");
  const std::string pays =
      "INSERT INTO pays (orderid, userid, amount, remark, status, type, time, balance, pmid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  const long long t = kSeedTime;
  std::vector<baselib::mysql::Statement> rows{
      {pays, {kAnnTopUp, h.ann, "100.00", "在线充值", 1, 6, t, "100.00", 0}},
      {pays, {kAnnCharge, h.ann, "-11.50", "购买云服务器", 1, -1, t + 60, "88.50", 0}},
      {pays, {kAnnPending, h.ann, "50.00", "未支付的充值", 0, 6, t + 120, "88.50", 0}},
      {pays, {kAnnOddTime, h.ann, "0.00", "零元调整", 1, 5, 12345, "88.50", 0}},
      {pays, {kBobOrder, h.bob, "5.00", kBobRemark, 1, 6, t, "5.00", 0}},
  };
  for (int i = 0; i < 11; ++i) {
    rows.push_back({pays, {"26121780000" + std::to_string(10 + i), h.ann, "1.00", "充值卡 " + std::to_string(i), 1, 7,
                           t + 200 + i, "88.50", 0}});
  }
  EXPECT_EQ(baselib::mysql::ExecuteSql_Arr(rows), "");
  return h;
}

// The secrets of both customers as stored: no page may contain any of them.
inline std::vector<std::string> StoredSecrets() {
  std::vector<std::string> secrets;
  auto rows = baselib::mysql::ExecuteSqlRs("SELECT password, adminps, apikey FROM users");
  for (auto& row : rows.rows) {
    for (const char* column : {"password", "adminps", "apikey"}) {
      if (!row[column].empty()) secrets.push_back(row[column]);
    }
  }
  secrets.push_back(kAnnOldApiKey);
  secrets.push_back(kAnnSecondPassword);
  secrets.push_back(kAnnPassword);
  return secrets;
}

}  // namespace zdtest
