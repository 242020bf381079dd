// The product catalogue through the real server: a type, a group and a
// product with prices and a module made in the console show on the front
// site at once (its page cache is cleared); twenty copies at once; and the
// refusals: another site with a valid cookie, GET where POST is expected,
// the query naming another action than the body, no right, no console.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "baselib/common/sanitiser.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/service_invariants.h"
#include "zdbilling/front_pages.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Count;
using zdtest::Form;
using zdtest::HeaderList;
using zdtest::HttpReply;

// The whole body a POST gets when the account lacks the right. The last test compares it exactly
// for a POST and looks only for the phrase inside it for a page fetched by GET.
constexpr char kRefused[] =
    "<script type=\"text/javascript\">alert('No administrative privileges!');history.go(-1);</script>";

// One database, configuration and set of handlers serve the whole suite, while every test gets its
// own server and an emptied catalogue. Rows are checked straight in MySQL beside the HTTP replies,
// so a reply of "0" is not taken as proof on its own.
class ConsoleProductsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpClientArea("enKey = products-test-key");
    RegisterFrontHandlers();
    // This type's config names service and not products. Its staff can therefore be logged in and
    // still lack the right to the catalogue, until the last test rewrites the config.
    ASSERT_EQ(ExecuteSql("INSERT INTO usertype (utype, name, uttype, config) VALUES (12, '客服', 10, "
                         "'{\"service\":\"1\"}')"),
              "");
  }

  // Rows outlive a test because the database is built once, so each test starts by removing what
  // the one before it left. The tests lean on this when they read a table without a WHERE or count
  // whole tables.
  void SetUp() override {
    server = zdtest::StartProcessServer();
    for (const char* table : {"products", "productgroup", "producttype", "services"}) {
      ASSERT_EQ(ExecuteSql(std::string("DELETE FROM ") + table), "") << table;
    }
    // The modules made here are the sysconfig rows of type 3; the other settings in that table
    // must stay.
    ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE type = 3"), "");
    // Staff and customers of an earlier test go, so the same usernames can be inserted again. The
    // admin row is kept because its id is read below.
    ASSERT_EQ(ExecuteSql("DELETE FROM users WHERE username <> 'admin'"), "");
    // Takes back the products right that the last test grants, so that the order of the tests does
    // not matter.
    ASSERT_EQ(ExecuteSql("UPDATE usertype SET config = '{\"service\":\"1\"}' WHERE utype = 12"), "");
    // The deletions above went past the console and cleared no cache, so a page cached by an
    // earlier test could still be served without this.
    ZD::ClearIsCacheValue("");
    adminId = SingleValue("SELECT id FROM users WHERE username = 'admin'");
    ASSERT_EQ(ExecuteSql("INSERT INTO users (username, name, utype) VALUES ('staff', 'Staff', 12)"), "");
    staffId = SingleValue("SELECT id FROM users WHERE username = 'staff'");
    // The row's name is what a product saved with this module later shows as its modulename,
    // DemoCloud. The insert id is kept as text because it is posted as a form field.
    auto added = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO sysconfig (type, name, value, config, status) VALUES (3, 'DemoCloud', "
        "'{\"module\":\"/modules/product/DemoCloud/mapi.go\"}', '{}', 1)");
    ASSERT_EQ(added.error, "");
    moduleId = std::to_string(added.insertId);
  }

  // Runs after each test, also when an assertion ended the body early, so catalogue work that
  // upset the money records is caught whatever else failed.
  void TearDown() override { servicetest::ExpectMoneyInvariants(); }

  // Folds the login cookies into one Cookie header, as in "a=1; b=2": the separator goes before
  // every pair but the first.
  static HeaderList AdminCookie(const std::string& id, const std::string& name) {
    std::string header;
    for (const auto& [k, v] : zdtest::LoginCookies("127.0.0.1", "127.0.0.1", id, name, "10")) {
      header += (header.empty() ? "" : "; ") + k + "=" + v;
    }
    return {{"Cookie", header}};
  }
  HeaderList Admin() const { return AdminCookie(adminId, "admin"); }

  // An empty header list means the administrator, so this helper cannot send a request without a
  // login. Get has no such default and sends exactly what it is given, which makes a bare Get an
  // anonymous visitor.
  HttpReply Post(const std::string& query, const Form& form, HeaderList headers = {}) {
    if (headers.empty()) headers = Admin();
    // The query is glued straight on, so it has to start with "&".
    return zdtest::PostForm(*server, "/rConsole?c=products" + query, zdtest::FormBody(form), headers);
  }
  HttpReply Get(const std::string& target, HeaderList headers = {}) { return zdtest::Get(*server, target, headers); }

  // A type with one group, made through the console; their ids.
  std::pair<std::string, std::string> TypeAndGroup() {
    // An id of 0 asks for a new row rather than a change to an existing one.
    EXPECT_EQ(Post("&at=save", {{"id", "0"}, {"name", "云服务器"}, {"ename", "vps"}, {"sort", "1"}}).body, "0");
    // The reply carries no id, so the newest row is taken for the one just made. That holds only
    // while nothing else inserts types, so this helper must not run in several threads at once;
    // the same goes for the group below and for AddProduct.
    const std::string ptid = SingleValue("SELECT MAX(id) FROM producttype");
    EXPECT_EQ(Post("&ptid=" + ptid + "&at=editpgs",
                   {{"ptid", ptid}, {"id", "0"}, {"name", "香港 CN2"}, {"sort", "1"}, {"public", "0"}})
                  .body,
              "0");
    return {ptid, SingleValue("SELECT MAX(id) FROM productgroup")};
  }

  // Saves a product with two price rows and returns its id. The repeated price_cycle and
  // price_price fields pair up by position: cycle 1 costs 30 and cycle 12 costs 300. They are
  // stored as "1,12" and "30,300", so the order of the fields matters.
  std::string AddProduct(const std::string& ptid, const std::string& pgid, const std::string& name) {
    HttpReply r = Post("&ptid=" + ptid + "&at=edit", {{"id", "0"},
                                                      {"pgid", pgid},
                                                      {"module", moduleId},
                                                      {"name", name},
                                                      {"remark", "两核 4G"},
                                                      {"stock", "10"},
                                                      {"price_cycle", "1"},
                                                      {"price_cycle", "12"},
                                                      {"price_price", "30"},
                                                      {"price_price", "300"},
                                                      {"price_time_cycle", "0"},
                                                      {"price_mothod", "1"},
                                                      {"sconfig_servicestatus", "-1"}});
    EXPECT_EQ(r.body, "0");
    return SingleValue("SELECT MAX(id) FROM products");
  }

  std::unique_ptr<LocalServer> server;
  // Ids are held as text because they go into cookies, queries and form fields.
  std::string adminId, staffId, moduleId;
};

TEST_F(ConsoleProductsTest, TypeGroupAndProductShowOnTheFrontSiteAtOnce) {
  EXPECT_EQ(Post("&at=save", {{"id", "0"}, {"name", "云服务器"}, {"ename", "vps"}, {"sort", "1"},
                              {"config_noticedays1", "5"}})
                .body,
            "0");
  const std::string ptid = SingleValue("SELECT MAX(id) FROM producttype");
  const std::string page = "/products.html?id=" + ptid;
  // The front site caches the page; it lists the type and nothing else yet.
  HttpReply before = Get(page);
  ASSERT_EQ(before.status, 200);
  EXPECT_NE(before.body.find("云服务器"), std::string::npos) << before.body;
  EXPECT_EQ(before.body.find("香港 CN2"), std::string::npos);
  // A row written past the console stays unseen while the page is cached.
  ASSERT_EQ(ExecuteSql("INSERT INTO productgroup (name, ptid) VALUES ('直接写入', ?)", {ptid}), "");
  // Equal bodies show that this answer came from the cache: a page built anew would list the group
  // just inserted.
  EXPECT_EQ(Get(page).body, before.body);

  EXPECT_EQ(Post("&ptid=" + ptid + "&at=editpgs",
                 {{"ptid", ptid}, {"id", "0"}, {"name", "香港 CN2"}, {"sort", "1"}, {"public", "0"}})
                .body,
            "0");
  // Two groups exist by now, so the console's own is picked by name.
  const std::string pgid = SingleValue("SELECT id FROM productgroup WHERE name = '香港 CN2'");
  HttpReply withGroup = Get(page);
  EXPECT_NE(withGroup.body.find("香港 CN2"), std::string::npos);
  // The row written by SQL turns up together with the console's group, which shows that the save
  // dropped the cached page and the next request read the tables again.
  EXPECT_NE(withGroup.body.find("直接写入"), std::string::npos);

  const std::string pid = AddProduct(ptid, pgid, "HK-2 两核");
  HttpReply after = Get(page);
  EXPECT_NE(after.body.find("HK-2 两核"), std::string::npos) << after.body;
  // SetUp emptied the table, so this is the only product. The JSON is compared as text, with its
  // keys in alphabetical order and not in the order they were posted.
  EXPECT_EQ(SingleValue("SELECT CONCAT_WS('|', ptid, pgid, module, modulename, stock, price, sconfig) FROM products"),
            ptid + "|" + pgid + "|" + moduleId + "|DemoCloud|10|" +
                R"({"cycle":"1,12","mothod":"1","price":"30,300","time_cycle":"0"}|{"servicestatus":"-1"})");
  // The group carries its own tally of products, and the save has to keep it in step.
  EXPECT_EQ(SingleValue("SELECT count FROM productgroup WHERE id = ?", {pgid}), "1");

  // The console lists it under its type.
  HttpReply list = Get("/rConsole?c=products&ptid=" + ptid, Admin());
  EXPECT_NE(list.body.find("<tr id=\"tr" + pid + "\">"), std::string::npos) << list.body;

  // Hidden again: gone from the front site at once.
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=edit", {{"id", pid}, {"pgid", pgid}, {"module", moduleId}, {"name", "HK-2 两核"},
                                                {"hidden", "1"}})
                .body,
            "0");
  // The second save carried the product's id, so it changed that row instead of adding one. Only
  // the product's name has to vanish from the page.
  EXPECT_EQ(Get(page).body.find("HK-2 两核"), std::string::npos);
}

// The upstream is a real panel: this server's own /process?c=api_product
// lists the product that the resold one takes over.
TEST_F(ConsoleProductsTest, ResoldProductTakesOverFromARealUpstreamPanel) {
  auto [ptid, pgid] = TypeAndGroup();
  // The module's agent_domain is this server's own base address, so the console's call to its
  // upstream comes back to the server under test.
  auto added = baselib::mysql::ExecuteSql_Affected(
      "INSERT INTO sysconfig (type, name, value, config, status) VALUES (3, 'Resold', "
      "'{\"module\":\"/modules/product/Resold/mapi.go\"}', ?, 1)",
      {"{\"agent_apikey\":\"k\",\"agent_domain\":\"" + server->base() + "/\",\"agent_userid\":\"7\"}"});
  ASSERT_EQ(added.error, "");
  const std::string resale = std::to_string(added.insertId);
  // The upstream's product, listed under the module's name.
  ASSERT_EQ(ExecuteSql("INSERT INTO products (ptid, pgid, name, remark, modulename, module, hidden, price, config, "
                       "upgrade) VALUES (?, ?, '上级套餐', ?, 'Resold', ?, 0, "
                       "'{\"cycle\":\"1,12\",\"price\":\"20,200\"}', '{\"cpu\":\"2\"}', '{\"ram\":\"4\"}')",
                       {ptid, pgid, baselib::common::ConvertString("高速 <b>线路</b> & 备份"), resale}),
            "");
  // Only the upstream's product exists at this point, so the highest id is its own.
  const std::string upstreamId = SingleValue("SELECT MAX(id) FROM products");
  // A resold product needs a module that can resell.
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=edit", {{"pgid", pgid}, {"module", moduleId}, {"name", "代理"}, {"isagentpd", "1"}})
                .body,
            "-1|Product module does not support enable agent");
  // The same form as the refused one with only the module changed, which pins the refusal on the
  // module.
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=edit", {{"pgid", pgid}, {"module", resale}, {"name", "代理"}, {"isagentpd", "1"}})
                .body,
            "0");
  const std::string pid = SingleValue("SELECT MAX(id) FROM products");
  // The form names the upstream product and sends no parameters or prices; the values checked next
  // can only have come from the upstream's listing.
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=moduleparam", {{"id", pid}, {"agentpd", upstreamId}, {"dlagentpd", "1"}}).body,
            "0");
  // Every copied column must equal the upstream's row. The remark holds markup and an ampersand in
  // sanitised form and has to arrive in exactly that form, not converted a further time.
  EXPECT_EQ(SingleValue("SELECT CONCAT_WS('|', agentpd, config, upgrade, price, remark, isagentpd, modulename) FROM "
                        "products WHERE id = ?",
                        {pid}),
            upstreamId + R"(|{"cpu":"2"}|{"ram":"4"}|{"cycle":"1,12","price":"20,200"}|)" +
                baselib::common::ConvertString("高速 <b>线路</b> & 备份") + "|1|Resold");
  // The upstream changes its parameters; the refresh takes them again.
  ASSERT_EQ(ExecuteSql("UPDATE products SET config = '{\"cpu\":\"8\"}' WHERE id = ?", {upstreamId}), "");
  // Only the product's own id is sent, so the refresh relies on the agentpd value that moduleparam
  // stored.
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=asyncapd", {{"id", pid}}).body, "0");
  EXPECT_EQ(SingleValue("SELECT config FROM products WHERE id = ?", {pid}), R"({"cpu":"8"})");
  // Hidden upstream products are not offered.
  ASSERT_EQ(ExecuteSql("UPDATE products SET hidden = 1 WHERE id = ?", {upstreamId}), "");
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=asyncapd", {{"id", pid}}).body, "-1|上级没有匹配到对应套餐编号！");
}

TEST_F(ConsoleProductsTest, TwentyCopiesAtOnceEachGetTheirOwnRow) {
  auto [ptid, pgid] = TypeAndGroup();
  const std::string pid = AddProduct(ptid, pgid, "原件");
  // A sales figure other than 0 is needed here, or the later check that copies start at 0 would
  // prove nothing.
  ASSERT_EQ(ExecuteSql("UPDATE products SET sales = 4 WHERE id = ?", {pid}), "");
  // Sized before the threads start: each one writes its own element, so no lock is needed and the
  // vector never reallocates under them.
  std::vector<std::string> replies(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and lives until the joins.
    threads.emplace_back([&, i] { replies[i] = Post("&ptid=" + ptid + "&at=copy", {{"id", pid}}).body; });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const std::string& reply : replies) {
    // A copy answers "0|" and the new row's id. "0|0" would claim success without a row.
    ASSERT_TRUE(reply.starts_with("0|") && reply != "0|0") << reply;
    ids.insert(reply.substr(2));
  }
  // The set swallows duplicates, so 20 entries mean that no two requests were told the same id.
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM products WHERE name = '原件 [Copy]' AND sales = 0"), 20);
  // One original and twenty copies make 21. If two requests read the same count and both wrote it
  // back plus one, the total would fall short.
  EXPECT_EQ(SingleValue("SELECT count FROM productgroup WHERE id = ?", {pgid}), "21");
}

// Ten saves race one deletion of their group. Either side may win, so the test accepts both
// outcomes and checks that replies, rows and the group's count tell the same story.
TEST_F(ConsoleProductsTest, AGroupDeletedWhileProductsAreSavedIntoItLeavesNoOrphan) {
  for (int round = 0; round < 3; ++round) {
    auto [ptid, pgid] = TypeAndGroup();
    std::vector<std::string> replies(11);
    std::vector<std::thread> threads;
    for (int i = 0; i < 11; ++i) {
      // Each thread takes its own copies of the two ids.
      threads.emplace_back([&, i, ptid = ptid, pgid = pgid] {
        // Request 5 is the deletion, started between the saves so that some have a head start on
        // it and others do not.
        const std::string query = "&ptid=" + ptid + (i == 5 ? "&at=delpg" : "&at=edit");
        // Without an id each of these forms adds a product.
        Form form = i == 5 ? Form{{"id", pgid}} : Form{{"pgid", pgid}, {"module", moduleId}, {"name", "并发"}};
        replies[i] = Post(query, form).body;
      });
    }
    for (auto& t : threads) t.join();
    const long long saved = Count("SELECT COUNT(*) FROM products WHERE pgid = ?", {pgid});
    // The deletion won: it must have reported success and no product may point at the group.
    if (Count("SELECT COUNT(*) FROM productgroup WHERE id = ?", {pgid}) == 0) {
      EXPECT_EQ(replies[5], "0");
      EXPECT_EQ(saved, 0) << "products left in a deleted group";
    } else {
      // A save got in first: the deletion must say why it was refused, and the group's count must
      // equal the rows really there.
      EXPECT_EQ(replies[5], "-1|Product exists");
      EXPECT_EQ(SingleValue("SELECT count FROM productgroup WHERE id = ?", {pgid}), std::to_string(saved));
    }
    for (int i = 0; i < 11; ++i) {
      if (i == 5) continue;
      // A save that came after the deletion has to be told that its group is missing; any other
      // failure, such as a database error, fails the test.
      EXPECT_TRUE(replies[i] == "0" || replies[i] == "-1|Please add and select a product group") << replies[i];
    }
    ASSERT_EQ(ExecuteSql("DELETE FROM products"), "");
  }
}

TEST_F(ConsoleProductsTest, DeletionsAreRefusedWhileSomethingDependsOnThem) {
  auto [ptid, pgid] = TypeAndGroup();
  const std::string pid = AddProduct(ptid, pgid, "在售");
  ASSERT_EQ(ExecuteSql("INSERT INTO services (userid, pid, name) VALUES (1, ?, 'svc')", {pid}), "");
  // With ptid in the query, del removes a product; without it, as two lines below, the same action
  // removes a type.
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=del", {{"id", pid}}).body, "-1|Product already exists service");
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=delpg", {{"id", pgid}}).body, "-1|Product exists");
  EXPECT_EQ(Post("&at=del", {{"id", ptid}}).body, "-1|Product exists");
  // One product, one group and one type add up to 3, so a refusal that still deleted something
  // would show.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM products") + Count("SELECT COUNT(*) FROM productgroup") +
                Count("SELECT COUNT(*) FROM producttype"),
            3);
  // Bottom up, each goes once nothing depends on it.
  ASSERT_EQ(ExecuteSql("DELETE FROM services"), "");
  // The order matters: a group goes only when it holds no product, and a type only when it holds
  // no group.
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=del", {{"id", pid}}).body, "0");
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=delpg", {{"id", pgid}}).body, "0");
  EXPECT_EQ(Post("&at=del", {{"id", ptid}}).body, "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM producttype"), 0);
}

TEST_F(ConsoleProductsTest, ChangesFromAnotherSiteByGetOrWithoutTheRightAreRefused) {
  auto [ptid, pgid] = TypeAndGroup();
  const std::string pid = AddProduct(ptid, pgid, "保留");
  // Counts are enough here because the requests tried would add or remove a row if they took
  // effect.
  auto unchanged = [&] {
    EXPECT_EQ(Count("SELECT COUNT(*) FROM products"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM productgroup"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM producttype"), 1);
  };
  // Each header is added alone to an otherwise valid administrator's request, so each must be
  // enough to have it refused.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"Origin", "https://evil.test"}, {"Sec-Fetch-Site", "cross-site"}, {"Referer", "https://evil.test/x"}}) {
    HeaderList foreign = Admin();
    foreign.emplace_back(name, value);
    HttpReply r = Post("&ptid=" + ptid + "&at=del", {{"id", pid}}, foreign);
    EXPECT_EQ(r.status, 403) << name;
    EXPECT_EQ(r.body, "-1|Cross-site request refused") << name;
    EXPECT_EQ(Post("&ptid=" + ptid + "&at=copy", {{"id", pid}}, foreign).status, 403) << name;
  }
  unchanged();
  // A link does nothing: the changes are POSTs.
  for (const std::string at : {"del", "copy", "delpg", "edit", "editpgs", "sort"}) {
    // The link carries every id the actions could want, so nothing but the method can be what
    // stops them.
    HttpReply r = Get("/rConsole?c=products&ptid=" + ptid + "&at=" + at + "&id=" + pid + "&pgid=" + pgid, Admin());
    EXPECT_EQ(r.body, "") << at;
  }
  // The same for a type, which is what del means when ptid is absent.
  EXPECT_EQ(Get("/rConsole?c=products&at=del&id=" + ptid, Admin()).body, "");
  unchanged();
  // The body names the action: a query's at cannot turn a copy into a delete.
  HttpReply copied =
      zdtest::PostForm(*server, "/rConsole?c=products&ptid=" + ptid + "&at=del&id=" + pid,
                       zdtest::FormBody({{"at", "copy"}, {"id", pid}}), Admin());
  // A deletion answers a bare "0", so the "0|" with an id shows that the copy ran.
  EXPECT_TRUE(copied.body.starts_with("0|")) << copied.body;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM products"), 2);
  // This SQL does not touch the group's tally, so the next line sets it back to 1 by hand.
  ASSERT_EQ(ExecuteSql("DELETE FROM products WHERE id <> ?", {pid}), "");
  ASSERT_EQ(ExecuteSql("UPDATE productgroup SET count = 1"), "");

  // Staff without the right, and a customer.
  HeaderList staff = AdminCookie(staffId, "staff");
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=del", {{"id", pid}}, staff).body, kRefused);
  EXPECT_NE(Get("/rConsole?c=products", staff).body.find("No administrative privileges!"), std::string::npos);
  // A customer's login is valid on the site but not for the console; the reply carries the
  // adminurl parameter instead of the refusal script.
  HeaderList customer = {zdtest::LoginCookieHeader(zdtest::AddCustomer("cust", "Cust-pass-1", "c@x.test", ""), "cust")};
  EXPECT_NE(Post("&ptid=" + ptid + "&at=del", {{"id", pid}}, customer).body.find("?adminurl=/rConsole"),
            std::string::npos);
  unchanged();
  // Staff given the right may.
  ASSERT_EQ(ExecuteSql("UPDATE usertype SET config = '{\"products\":\"1\"}' WHERE utype = 12"), "");
  // The cookie is the one refused above, so the right is looked up for each request and no new
  // login is needed.
  EXPECT_EQ(Post("&ptid=" + ptid + "&at=del", {{"id", pid}}, staff).body, "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM products"), 0);
}

}  // namespace
}  // namespace zdbilling
