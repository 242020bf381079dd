/*
 * Seeds one database for a whole test suite and hands out requests signed in as a chosen caller.
 * SetUpTestSuite goes from configuration to database to schema to rows, and the tests quote the
 * ids of those rows. Make builds a request in memory with cookies from ZD::GetCookie_USS, so a
 * test can call a handler directly and no server is needed. Rows outlive a single test, so what
 * one test writes is still there for the next one in its suite.
 */
#pragma once
// A seeded shop for the data endpoint tests: a fresh install plus users of
// every kind, their services, payments, tickets, coupons and settings with
// secret values, and requests signed in as each of them.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/value_cache.h"

namespace ajaxtest {

// Values that no reply may ever carry.
inline const std::vector<std::string>& Secrets() {
  // Each string is repeated literally in the seed SQL below. Change one in both places, or the
  // search for it in the replies passes without testing anything.
  static const std::vector<std::string> secrets = {
      "SMTP-PASSWORD-7f3a", "MARKET-APPKEY-91c2", "SYSTEM-APIKEY-55d0", "MODULE-ENCKEY-0b7e",
      "GATEWAY-PRIVKEY-c4a1", "GATEWAY-SECRET-e8f9", "RESELLER-SMTP-PW-3d6b", "UPSTREAM-APIKEY-a2f4",
      "PWHASH-alice-6c1d", "ADMINPS-boss-9e0a"};
  return secrets;
}

// The callers: a full administrator (30), staff with only the ticket right
// (23), a customer (20), an agent (21) whose customer is bob (22), a visitor.
struct Caller {
  // The label by which tests look a caller up, so it must stay unique in the list.
  const char* what;
  const char* id;  // "" for the visitor
  const char* name;
  // Goes into the cookie as usertype, and "10" also makes Make add the admin cookie. The helpdesk
  // user has "10" here although his utype in the users table is 11, a group whose uttype is 10.
  const char* type;
};
// Ids and names match the seeded users rows. The order counts too: the income test takes entry 0
// as the administrator.
inline const std::vector<Caller>& Callers() {
  static const std::vector<Caller> callers = {{"admin", "30", "boss", "10"},
                                              {"ticket staff", "23", "helpdesk", "10"},
                                              {"customer", "20", "alice", "0"},
                                              {"agent", "21", "agent", "1"},
                                              {"visitor", "", "", ""}};
  return callers;
}

// The seeding is static, so it runs once per suite and not once per test. A derived fixture that
// declares its own SetUpTestSuite hides this one and has to call it first.
class AjaxTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = ajax-test-installation-key-42\n");
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
    // The rows depend on each other and on numbers in the tests. Bob's reseller is 21, which makes
    // him the agent's customer. Alice and the agent have referral 30, with totals 12.50 and 7.25
    // that add up to the expected 19.75. Payment 3 has status 0 and must stay out of a customer's
    // list. The two userfield rows of type 2 with sid 7 are uses of coupon 7. The UPDATEs rely on
    // sysconfig rows that the fresh install has already created.
    ASSERT_EQ(baselib::mysql::ExecuteSql(
                  "INSERT INTO usertype (utype, name, uttype, config) VALUES (11, 'support', 10, '{\"ticket\":\"1\"}');"
                  "INSERT INTO users (id, username, utype, password, adminps, reseller, referral, total, apikey, "
                  "reg_ip, login_ip) VALUES "
                  "(20, 'alice', 0, 'PWHASH-alice-6c1d', '', 0, 30, 12.50, 'alice-api', '10.1.1.1', '10.2.2.2'),"
                  "(21, 'agent', 1, '', '', 0, 30, 7.25, '', '', ''),"
                  "(22, 'bob', 0, '', '', 21, 0, 0, '', '', ''),"
                  "(23, 'helpdesk', 11, '', '', 0, 0, 0, '', '', ''),"
                  "(30, 'boss', 10, '', 'ADMINPS-boss-9e0a', 0, 0, 0, '', '', '');"
                  "INSERT INTO services (id, userid, pid, ptid, name, label, ulabel) VALUES "
                  "(100, 20, 5, 1, 'alice-vps', '', ''), (101, 22, 5, 1, 'bob-vps', '', ''),"
                  "(102, 21, 6, 2, 'agent-vps', '', '');"
                  "INSERT INTO pays (id, orderid, userid, amount, status) VALUES "
                  "(1, 'ORD-ALICE', 20, 10, 1), (2, 'ORD-BOB', 22, 20, 1), (3, 'ORD-ALICE-OPEN', 20, 5, 0);"
                  "INSERT INTO tickets (id, userid, subid, title) VALUES (1, 20, 0, 'alice-ticket'),"
                  "(2, 22, 0, 'bob-ticket'), (3, 20, 1, 'alice-reply');"
                  "INSERT INTO producttype (id, name, ename, sort, hidden) VALUES (1, 'VPS', 'vps', 1, 0),"
                  "(2, 'Hidden', 'hid', 2, 1);"
                  "INSERT INTO productgroup (id, name, ptid, sort) VALUES (1, 'g1', 1, 1), (2, 'g2', 2, 2);"
                  "INSERT INTO products (id, ptid, pgid, name, stock, sort, sconfig) VALUES "
                  "(5, 1, 1, 'small', 10, 1, ''), (6, 2, 2, 'soldout', 0, 2, '{\"nodiscount\":\"1\"}');"
                  "INSERT INTO news (id, title, ntype, status, time) VALUES (1, 'n-one', 1, 0, 100),"
                  "(2, 'n-two', 2, 0, 200), (3, 'n-draft', 1, 1, 300);"
                  "INSERT INTO userfield (id, userid, type, sid, name, value) VALUES "
                  "(1, 20, 0, 0, 'commision_total', '8.5'), (2, 20, 2, 7, 'coupon', '2'), (3, 22, 2, 7, 'coupon', 'x'),"
                  "(4, 22, 0, 101, 'note', 'bob-note');"
                  "INSERT INTO resellers (id, userid, type, name, value) VALUES "
                  "(1, 21, 0, 'base_config', '{\"name\":\"agent-site\",\"smtp_password\":\"RESELLER-SMTP-PW-3d6b\"}');"
                  "INSERT INTO history (userid, ip, time) VALUES (20, '10.9.9.9', 1);"
                  "INSERT INTO giftcard (id, cardcode, amount) VALUES (1, 'CARD-1', 50);"
                  "INSERT INTO reports (id, type, time, config) VALUES (1, 3, 1000, '{}');"
                  "INSERT INTO usercertifi (id, userid, realname, idcard) VALUES (1, 20, 'Alice A', 'ID-1');"
                  "INSERT INTO consumers (id, serviceid, userid, pid, ptid, amount) VALUES (1, 100, 20, 5, 1, 3);"
                  "UPDATE sysconfig SET value = "
                  "'{\"enablessl\":\"0\",\"host\":\"smtp.example\",\"password\":\"SMTP-PASSWORD-7f3a\"}' "
                  "WHERE ename = 'smtp';"
                  "UPDATE sysconfig SET value = 'MARKET-APPKEY-91c2' WHERE ename = 'appkey';"
                  "UPDATE sysconfig SET value = 'SYSTEM-APIKEY-55d0' WHERE ename = 'apikey';"
                  "UPDATE sysconfig SET value = '{\"encryption_key\":\"MODULE-ENCKEY-0b7e\",\"tag\":\"Alipay\"}', "
                  "config = '{\"alipay_public_key\":\"PUB-1\",\"app_secret\":\"GATEWAY-SECRET-e8f9\","
                  "\"appid\":\"2021\",\"private_key\":\"GATEWAY-PRIVKEY-c4a1\"}' WHERE id = 102;"
                  "INSERT INTO sysconfig (id, name, ename, value, type, config) VALUES (9301, 'resale', 'Upstream', "
                  "'{\"module\":\"x\"}', 3, '{\"agent_apikey\":\"UPSTREAM-APIKEY-a2f4\",\"agent_domain\":\"up\"}')"),
              "");
  }
  // The database is shared by the suite, so cached values are cleared before each test to keep an
  // earlier test's reads out of this one.
  void SetUp() override { ZD::ClearIsCacheValue(""); }

  // A request from the caller with the given form values (query string).
  static baselib::http::Request Make(const Caller& who, const std::map<std::string, std::string>& form) {
    // The form goes into the query whatever the method, so a test may turn the request into a POST
    // afterwards and leave the values where they are.
    baselib::http::Request r;
    r.method = "GET";
    r.host = "shop.example";
    r.path = "/rConsole";
    r.remoteAddr = "10.0.12.7:40000";
    for (const auto& [k, v] : form) r.query[k] = {v};
    if (who.id[0] != '\0') {
      baselib::http::ResponseWriter w;
      // The cookie's domain and userip repeat the request's host and its remote address without
      // the port, so the login agrees with the request that carries it.
      std::map<std::string, std::string> m = {{"cookieType", "user"}, {"userid", who.id}, {"username", who.name},
                                              {"usertype", who.type},  {"domain", r.host},  {"userip", "10.0.12.7"}};
      r.cookies["zduss"] = ZD::GetCookie_USS(w, r, "", m);
      // Staff send two cookies: the same map is used again with another cookieType, so callers of
      // type 10 carry zduss and zdugs, and types 0 and 1 carry zduss alone.
      if (std::string(who.type) == "10") {
        m["cookieType"] = "admin";
        r.cookies["zdugs"] = ZD::GetCookie_USS(w, r, "", m);
      }
    }
    return r;
  }
};

}  // namespace ajaxtest
