#pragma once
// What the service-operation tests share: the module fixture with the demo
// product module installed as a real program, rows for buyers, products,
// groups and coupons, an order call as the checkout makes it, and the money
// checks every test ends with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "baselib/mysql/mysql.h"
#include "modules/DemoProduct/instance_store.h"
#include "tests/zdbilling/module_fixture.h"
#include "web/rService/rservice.h"
#include "zdbilling/process.h"

namespace zdbilling::servicetest {

using moduletest::ModuleServerTest;
using StringMap = std::map<std::string, std::string>;
namespace fs = std::filesystem;

inline constexpr int kDemoModule = 9401;
inline constexpr int kGroup = 50;  // product group of type kType
inline constexpr int kType = 60;   // product type "VPS"

// The body a pass of a scheduled task (one of the status task's steps)
// writes, run as the task URL runs it from this host.
inline std::string TaskPass(void (*pass)(baselib::http::ResponseWriter&, baselib::http::Request&)) {
  baselib::http::Request r;
  r.method = "GET";
  r.host = moduletest::kMainHost;
  r.remoteAddr = "127.0.0.1:40000";
  baselib::http::ResponseWriter w;
  pass(w, r);
  return w.body();
}

class ServiceOrderTest : public ModuleServerTest {
 protected:
  static void SetUpTestSuite() {
    ModuleServerTest::SetUpTestSuite();
    RegisterProcessHandlers();
    rService::RegisterEntryPoints();
  }

  void SetUp() override {
    ModuleServerTest::SetUp();
    fs::path work(zdtest::WorkDir());
    fs::create_directories(work / "bin");
    fs::create_directories(work / "static/modules/product/DemoProduct");
    fs::path exe = work / "bin/DemoProduct";
    if (!fs::exists(fs::symlink_status(exe))) fs::create_symlink(DEMO_PRODUCT_MODULE, exe);
    fs::remove_all(work / "static/modules/product/DemoProduct/data");
    Record(kDemoModule, 3, "/modules/product/DemoProduct/mapi.go", "1");
    for (const char* table : {"services", "pays", "consumers", "userfield", "coupons", "tickets", "mails", "logs",
                              "products", "productgroup", "producttype", "resellers"}) {
      Sql(std::string("DELETE FROM ") + table);
    }
    Sql("DELETE FROM users WHERE id >= 100");
    Sql("DELETE FROM usertype WHERE utype BETWEEN 5 AND 9");
    Sql("INSERT INTO producttype (id, name, ename) VALUES (?, 'VPS', 'vps')", {kType});
    Sql("INSERT INTO productgroup (id, name, ptid) VALUES (?, 'Cloud', ?)", {kGroup, kType});
    Sql("UPDATE sysconfig SET value='{\"enabled\":\"0\",\"server\":\"\",\"time\":\"\"}' WHERE ename='ntp_setting'");
    ZD::ClearIsCacheValue("");
  }

  // A buyer with an opening balance booked as a top-up, so that the
  // journal holds the balance from the start.
  static void User(int id, const std::string& balance, int utype = 0, const std::string& more = "") {
    Sql("INSERT INTO users (id, username, email, phone, utype, balance) VALUES (?, ?, ?, '13800138000', ?, ?)",
        {id, "buyer" + std::to_string(id), "b" + std::to_string(id) + "@example.com", utype, balance});
    if (balance != "0") {
      Sql("INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) "
          "VALUES (?, ?, ?, 'opening', 1, 6, ?, 1)",
          {"open" + std::to_string(id), id, balance, balance});
    }
    if (!more.empty()) Sql("UPDATE users SET " + more + " WHERE id=?", {id});
  }

  static void Group(int utype, const std::string& name, const std::string& config, int uttype = 0) {
    Sql("INSERT INTO usertype (utype, name, config, uttype) VALUES (?, ?, ?, ?)", {utype, name, config, uttype});
  }

  // A product of kGroup sold by the demo module.
  static void Product(int id, const std::string& price, int stock = -1, const std::string& sconfig = "{}",
                      const std::string& config = "{}") {
    Sql("INSERT INTO products (id, pgid, name, stock, price, config, module, sconfig) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, kGroup, "Demo " + std::to_string(id), stock, price, config, kDemoModule, sconfig});
  }

  static void Coupon(const std::string& code, const std::string& type, int climit, const std::string& discount,
                     const std::string& config) {
    Sql("INSERT INTO coupons (type, code, climit, discount, etime, remark, config) VALUES (?, ?, ?, ?, ?, 'promo', ?)",
        {type, code, climit, discount, 4102444800LL, config});
  }

  // An order as the checkout sends it ("add"), or as the reseller API
  // calls Add with an agent id.
  std::string Order(StringMap map, const std::string& agent = "0", baselib::http::Values form = {}) {
    baselib::http::Request r;
    r.method = "POST";
    r.host = moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    r.postForm = std::move(form);
    baselib::http::ResponseWriter w;
    if (agent != "0") return rService::Add(w, r, map, agent);
    return rService::Action(w, r, "add", &map);
  }

  static std::string One(const std::string& sql, const baselib::mysql::Params& params = {}) {
    return baselib::mysql::SingleValue(sql, params);
  }

  // The demo module's instances, read with the module's own store code.
  static std::map<long long, demo::Instance> StoredInstances() {
    demo::InstanceStore store(fs::path(zdtest::WorkDir()) / demo::kDataDir);
    return store.All();
  }

  // The demo module's instances on file.
  static size_t Instances() { return StoredInstances().size(); }

  // How many instances the demo module has ever created (removed ones too).
  static size_t CreatedInstances() {
    demo::InstanceStore store(fs::path(zdtest::WorkDir()) / demo::kDataDir);
    return static_cast<size_t>(store.NextId() - 1);
  }

  // Every user's balance equals the sum of the money rows booked for them.
  static void ExpectJournalMatchesBalances() {
    auto rs = baselib::mysql::ExecuteSqlRs(
        "SELECT u.id, u.balance, (SELECT COALESCE(SUM(p.amount), 0) FROM pays p WHERE p.userid=u.id AND p.status=1) "
        "AS journal FROM users u");
    ASSERT_EQ(rs.error, "");
    for (auto& row : rs.rows) {
      EXPECT_EQ(std::stod(row["balance"]), std::stod(row["journal"])) << "user " << row["id"];
    }
  }

  // What an order writes, to show that a refused one wrote nothing.
  static std::string Footprint() {
    return One("SELECT CONCAT_WS('/', (SELECT COUNT(*) FROM services), (SELECT COUNT(*) FROM pays), "
               "(SELECT COUNT(*) FROM consumers), (SELECT COUNT(*) FROM userfield), (SELECT COUNT(*) FROM tickets), "
               "(SELECT COUNT(*) FROM mails), (SELECT SUM(balance) FROM users), (SELECT SUM(vcount) FROM users), "
               "(SELECT SUM(total) FROM users), (SELECT COALESCE(SUM(stock), 0) FROM products), "
               "(SELECT COALESCE(SUM(sales), 0) FROM products), (SELECT COALESCE(SUM(climit), 0) FROM coupons))") +
           "/" + std::to_string(Instances());
  }
};

}  // namespace zdbilling::servicetest
