// /process through the real server: the plain answers, the catalogue lists,
// the module products for downstream panels, the hand-over to the client
// area, the service automation and the module callbacks (stand-ins
// registered at the entry points), the task allow-list and the cross-site
// guard.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "baselib/network/local_ip.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/process_support.h"
#include "web/ZD/entry_points.h"
#include "web/ZD/value_cache.h"

namespace zdbilling {
namespace {

using zdtest::Get;
using zdtest::PostForm;
namespace entry = ZD::entry;

// The settings every test starts from: TearDown writes them back, and tests that need others write
// a changed file. The domain here is what the udomain word answers.
constexpr char kListen[] = "enKey = process-test-key-0123456789\ndomain = shop.example";

// Each row is there for some filter or ordering. Sort numbers run against the ids, so a list in id
// order fails; type 2 is hidden, group 3 has public 1, products 3 and 4 are hidden with 1 and 2,
// product 2 has a config that is no JSON, and product 6 names group 99, which has no row. Changing
// a row changes the id lists expected below.
constexpr char kCatalogue[] =
    "UPDATE sysconfig SET value = '8866' WHERE ename = 'appid' AND type = 0;"
    "INSERT INTO users (id, username, utype) VALUES (20, 'alice', 0), (21, 'boss', 10), (22, 'helper', 11);"
    "INSERT INTO usertype (utype, name, uttype, config) VALUES (11, 'helpdesk', 10, '{\"ticket\":\"1\"}');"
    "INSERT INTO producttype (id, name, ename, sort, hidden) VALUES (1, 'Cloud', 'vps', 1, 0), (2, 'Old', 'old', 2, 1);"
    "INSERT INTO productgroup (id, name, ptid, sort, public) VALUES "
    "(1, 'Hong Kong', 1, 2, 0), (2, 'Tokyo', 1, 1, 0), (3, 'Private', 2, 3, 1), (4, 'Other', 2, 4, 0);"
    "INSERT INTO products (id, pgid, name, modulename, hidden, sort, isagentpd, config, price) VALUES "
    "(1, 1, 'HK \"Basic\" plan', 'Hyper', 0, 3, 0, '{\"cpu\":\"1\"}', '[{\"cycle\":\"1\",\"price\":\"9\"}]'),"
    "(2, 2, 'Tokyo KVM', 'Kvm', 0, 1, 1, '{not json', ''),"
    "(3, 1, 'Hidden', 'Hyper', 1, 2, 0, '', ''),"
    "(4, 1, 'Two', 'Kvm', 2, 4, 0, '', ''),"
    "(5, 1, 'Elsewhere', 'Proxmox', 0, 0, 0, '', ''),"
    "(6, 99, 'No group', 'Proxmox', 0, 5, 0, '', '')";

class ProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpProcessDatabase(kListen, kCatalogue);
    // The static raw pointer takes over ownership, so the server ends in TearDownTestSuite and not
    // during static destruction.
    server_ = zdtest::StartProcessServer().release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void TearDown() override {
    // The areas are registered for the whole process, and the handlers set by the tests hold
    // references to their local variables. Left in place, they would be called after those
    // variables are gone, and the test of unregistered words would get answers where it expects
    // none.
    entry::rUser_Action.Set(nullptr);
    entry::rService_Action.Set(nullptr);
    entry::rModule_ActionProcess.Set(nullptr);
    entry::rModule_js_plugin.Set(nullptr);
    entry::rModule_module_js_plugin.Set(nullptr);
    entry::rModule_loadscript.Set(nullptr);
    // The task test adds an allow-list to this file, which would turn away the loopback client in
    // any test after it.
    zdtest::WriteAppConf(kListen);
    ZD::ClearIsCacheValue("");
  }
  // A failed check here does not stop the test, and the body is returned all the same. Answers
  // whose status is not 200 have to be fetched with Get or PostForm directly.
  static std::string Body(const std::string& target, const zdtest::HeaderList& headers = {}) {
    zdtest::HttpReply reply = Get(*server_, target, headers);
    EXPECT_EQ(reply.error, "") << target;
    EXPECT_EQ(reply.status, 200) << target;
    return reply.body;
  }
  static LocalServer* server_;
};
LocalServer* ProcessTest::server_ = nullptr;

// The ids of a JSON array of rows, in order ("" when the text is no array).
std::string Ids(const std::string& text) {
  // With exceptions off, broken JSON parses to a discarded value, which is no array, so it takes
  // the same way out as an object would. The text comes back inside the message and shows up in
  // the failed comparison; only an empty array gives "".
  nlohmann::json rows = nlohmann::json::parse(text, nullptr, false);
  if (!rows.is_array()) return "not an array: " + text;
  std::string ids;
  for (const auto& row : rows) {
    // The row is const, so a missing key is not inserted: every row must carry an id.
    const nlohmann::json& id = row["id"];
    // Ids may arrive as strings or numbers and compare alike: "2" followed by 1 gives 2,1.
    ids += (ids.empty() ? "" : ",") + (id.is_string() ? id.get<std::string>() : id.dump());
  }
  return ids;
}

TEST_F(ProcessTest, PlainAnswersAndUnknownWords) {
  struct Case {
    std::string target;
    std::string body;
  };
  // The uid is the appid value set in kCatalogue, and udomain comes from kListen, while host
  // follows the address the client called. The local address differs by machine, so it is computed
  // and not written out. The word version answers only under /process, not under /process2.
  const Case cases[] = {
      {"/process", ""},
      {"/process?c=P", ""},
      {"/process?c=nothing", ""},
      {"/process?c=version", "1.6.4"},
      {"/process?c=ssl", "0"},
      {"/process?c=uid", "8866"},
      {"/process?c=host", "127.0.0.1"},
      {"/process?c=userip", "127.0.0.1"},
      {"/process?c=udomain", "shop.example"},
      {"/process?c=localip", baselib::network::GetLocalIp()},
      {"/process2?c=version&x=1", ""},
      // Without the areas that answer them, these words answer as unknown ones.
      {"/process?c=login", ""},
      {"/process?c=renew&serviceid=1", ""},
      {"/process?c=runservicetask", ""},
      {"/process?c=modules", ""},
      {"/process?c=loadscript&sn=a", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Body(c.target), c.body) << c.target;
  EXPECT_EQ(Get(*server_, "/process?c=host").Header("Content-Type"), "text/plain; charset=utf-8");
}

// conf/app.conf is read once per change, yet whatever changes it (a rewrite
// in place of the same size, a file renamed over it, a truncation) is what
// the very next request sees.
TEST_F(ProcessTest, EveryChangeOfTheConfigurationFileReachesTheNextRequest) {
  EXPECT_EQ(Body("/process?c=udomain"), "shop.example");
  // The new domain has as many characters as the old one, so a check of the file size alone would
  // miss the change. The next rewrite does it again straight away, when a coarse modification time
  // may not have moved either.
  zdtest::WriteAppConf("enKey = process-test-key-0123456789\ndomain = shop.exampl2");
  EXPECT_EQ(Body("/process?c=udomain"), "shop.exampl2");
  zdtest::WriteAppConf("enKey = process-test-key-0123456789\ndomain = shop.exampl3");
  EXPECT_EQ(Body("/process?c=udomain"), "shop.exampl3");
  std::filesystem::copy_file("conf/app.conf", "conf/app.conf.new");
  {
    // The inner block closes the stream, so the added lines are in the file before it is renamed
    // into place. The copy still holds the earlier domain, and the later setting is expected to
    // win over it.
    std::ofstream more("conf/app.conf.new", std::ios::app);
    more << "[listen]\ndomain = renamed.example\n";
  }
  std::filesystem::rename("conf/app.conf.new", "conf/app.conf");
  EXPECT_EQ(Body("/process?c=udomain"), "renamed.example");
  // An emptied file must give an empty domain, not the last one read.
  std::filesystem::resize_file("conf/app.conf", 0);
  EXPECT_EQ(Body("/process?c=udomain"), "");
  zdtest::WriteAppConf(kListen);
  EXPECT_EQ(Body("/process?c=udomain"), "shop.example");
}

// The Cookie header of a signed-in administrator pair (zduss and zdugs).
std::pair<std::string, std::string> AdminCookieHeader(const std::string& id, const std::string& name) {
  // Both logins travel in one Cookie header. The type is 10 for boss and helper alike, so the
  // server can only tell their rights apart by their database rows: boss has utype 10, helper has
  // utype 11, whose config names just the ticket right.
  auto cookies = zdtest::LoginCookies("127.0.0.1", "127.0.0.1", id, name, "10");
  return {"Cookie", "zduss=" + cookies["zduss"] + "; zdugs=" + cookies["zdugs"]};
}

TEST_F(ProcessTest, CatalogueLists) {
  struct Case {
    std::string query;
    std::string ids;       // for a visitor, a client and staff without the products right
    std::string adminIds;  // for an administrator holding the products right
  };
  // Lists follow the sort column: groups 2, 1 and 4 have sort 1, 2 and 4. Group 3 stays out even
  // for the administrator, while group 4 is listed although its type is hidden. A ptid or pgid
  // that is no number filters nothing. The hidden parameter counts for the administrator alone,
  // where -1 and x both mean all, giving 2,3,1,4 by sort. Products 5 and 6 appear in none of the
  // product lists, though their hidden is 0.
  const Case cases[] = {
      {"dt=ptlist", "1", "1"},
      {"dt=pglist", "2,1,4", "2,1,4"},
      {"dt=pglist&ptid=abc", "2,1,4", "2,1,4"},
      {"dt=pglist&ptid=2", "4", "4"},
      {"dt=plist", "2,1", "2,1"},
      // Products that are not listed are the administration's.
      {"dt=plist&hidden=-1", "2,1", "2,3,1,4"},
      {"dt=plist&hidden=2", "2,1", "4"},
      {"dt=plist&hidden=x", "2,1", "2,3,1,4"},
      {"dt=plist&pgid=2", "2", "2"},
      {"dt=plist&pgid=abc", "2,1", "2,1"},
      {"dt=plist&isagentpd=1", "2", "2"},
  };
  // All three must get the same lists: a login, or even a staff login, is not enough to see more
  // than a visitor does.
  const std::vector<std::pair<std::string, zdtest::HeaderList>> clients = {
      {"visitor", {}},
      {"client", {zdtest::LoginCookieHeader("20", "alice")}},
      {"staff without the products right", {AdminCookieHeader("22", "helper")}},
  };
  for (const Case& c : cases) {
    for (const auto& [who, headers] : clients) {
      EXPECT_EQ(Ids(Body("/process?c=p&" + c.query, headers)), c.ids) << c.query << " " << who;
    }
    EXPECT_EQ(Ids(Body("/process?c=p&" + c.query, {AdminCookieHeader("21", "boss")})), c.adminIds) << c.query;
  }
  // The administrator's columns (sales counters, the module record) are the
  // administrator's too.
  for (const auto& [who, headers] : clients) {
    std::string text = Body("/process?c=p&dt=plist", headers);
    // The quotes around module matter: without them the search would also hit modulename, which
    // every caller does get.
    for (const char* column : {"todaysales", "monthsales", "yearsales", "\"module\"", "ptid"}) {
      EXPECT_EQ(text.find(column), std::string::npos) << who << " " << column << ": " << text;
    }
    // Shows that the columns above are missing from real rows and not from an empty answer.
    EXPECT_NE(text.find("\"modulename\""), std::string::npos) << who;
  }
  EXPECT_NE(Body("/process?c=p&dt=plist", {AdminCookieHeader("21", "boss")}).find("todaysales"), std::string::npos);
  EXPECT_EQ(Body("/process?c=p"), "");
  EXPECT_EQ(Body("/process?c=p&dt=other"), "");
  // No match gives an empty body here, whereas api_product answers an empty array.
  EXPECT_EQ(Body("/process?c=p&dt=pglist&ptid=7"), "");  // no row
}

TEST_F(ProcessTest, ModuleProductsForDownstreamPanels) {
  std::string text = Body("/process?c=api_product&modulename=Hyper");
  nlohmann::json products = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(products.is_array()) << text;
  // Fatal, because the lines below index the first element.
  ASSERT_EQ(products.size(), 1u);  // product 3 is hidden
  const nlohmann::json& p = products[0];
  // The quotes in the name must survive the trip through JSON.
  EXPECT_EQ(p["name"], "HK \"Basic\" plan");
  // The group's id, a dot and its name.
  EXPECT_EQ(p["pgname"], "1.Hong Kong");
  EXPECT_EQ(p["config"]["cpu"], "1");          // stored JSON is embedded as it stands
  EXPECT_EQ(p["price"][0]["price"], "9");
  // Downstream panels read these members, so each must be present even when its value is empty.
  for (const char* member : {"id", "pgid", "name", "remark", "stock", "price", "config", "upgrade", "modulename",
                             "isagentpd", "agentpd", "sconfig", "pgname"}) {
    EXPECT_TRUE(p.contains(member)) << member;
  }

  text = Body("/process?c=api_product&modulename=Kvm");
  products = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(products.is_array()) << text;
  ASSERT_EQ(products.size(), 1u);                // product 4 is hidden (2)
  EXPECT_EQ(products[0]["config"], "{not json");  // not JSON: a string

  // A product whose group has no row is still listed.
  EXPECT_EQ(Ids(Body("/process?c=api_product&modulename=Proxmox")), "5,6");
  // Product 6 comes second; with no row for group 99 the name part stays empty and only the id and
  // the dot are left.
  EXPECT_EQ(nlohmann::json::parse(Body("/process?c=api_product&modulename=Proxmox"))[1]["pgname"], "99.");
  EXPECT_EQ(Ids(Body("/process?c=api_product&modulename=Proxmox&pid=6")), "6");
  EXPECT_EQ(Body("/process?c=api_product&modulename=Nothing"), "[]");
  EXPECT_EQ(Body("/process?c=api_product"), "[]");

  // This word answers a lookup without products with one placeholder row, where api_product gives
  // an empty array.
  EXPECT_EQ(Body("/process?c=api_product-Bak"), R"([{"isEmpty":"true"}])");
  EXPECT_EQ(Body("/process?c=api_product-Bak&modulename=Nothing"), R"([{"isEmpty":"true"}])");
  EXPECT_EQ(Ids(Body("/process?c=api_product-Bak&modulename=Hyper")), "1");
  EXPECT_EQ(Body("/process?c=api_product-Bak&modulename=Hyper").find("todaysales"), std::string::npos);
  std::string all = Body("/process?c=api_product-Bak&modulename=Hyper", {AdminCookieHeader("21", "boss")});
  // The administrator also gets hidden product 3, ahead of product 1 because its sort is 2 against
  // 3.
  EXPECT_EQ(Ids(all), "3,1");
  EXPECT_NE(all.find("todaysales"), std::string::npos);
}

TEST_F(ProcessTest, HandsWordsToTheRegisteredAreas) {
  entry::rUser_Action.Set([](const std::string& word, entry::Writer& w, entry::Req&) {
    w.Write("user:" + word);
    return std::string();
  });
  for (const char* word : {"reg", "login", "logout", "payment", "withdraw", "sendvcode", "adminlogin", "editservice"}) {
    EXPECT_EQ(Body(std::string("/process?c=") + word), std::string("user:") + word);
  }
  // Makes a handler that writes a fixed text followed by the x parameter. The text shows which
  // area was reached, and x shows that the request came along, from the query string as well as
  // from a posted form.
  auto writes = [](const std::string& text) {
    return [text](entry::Writer& w, entry::Req& r) { w.Write(text + r.FormValue("x")); };
  };
  entry::rModule_ActionProcess.Set(writes("callback"));
  entry::rModule_js_plugin.Set(writes("plugins"));
  entry::rModule_module_js_plugin.Set(writes("module script"));
  entry::rModule_loadscript.Set(writes("fragments"));
  EXPECT_EQ(Body("/process?c=modules&x=1"), "callback1");
  EXPECT_EQ(PostForm(*server_, "/process?c=modules", "x=2").body, "callback2");
  EXPECT_EQ(Body("/process?c=js_plugin"), "plugins");
  EXPECT_EQ(Body("/process?c=module_js_plugin"), "module script");
  EXPECT_EQ(Body("/process?c=loadscript"), "fragments");

  std::vector<std::string> words;
  entry::rService_Action.Set([&words](entry::Writer&, entry::Req&, const std::string& word, const entry::StringMap* m) {
    words.push_back(word + (m ? "+map" : ""));
    return std::string(word == "checkservicestatus" ? "0" : "done:" + word);
  });
  EXPECT_EQ(Body("/process?c=sendmessages"), "done:sendmessages");
  EXPECT_EQ(Body("/process?c=runservicetask"), "done:runservicetask");
  EXPECT_EQ(Body("/process?c=checkservicestatus"), "0");
  EXPECT_EQ(words, (std::vector<std::string>{"sendmessages", "runservicetask", "checkservicestatus"}));
}

TEST_F(ProcessTest, RenewBuildsTheRequestMap) {
  std::mutex mu;
  entry::StringMap seen;
  entry::rService_Action.Set([&](entry::Writer&, entry::Req&, const std::string& word, const entry::StringMap* m) {
    std::lock_guard<std::mutex> lock(mu);
    seen = m ? *m : entry::StringMap();
    return "renewed:" + word;
  });
  // A service id that is not wholly a number becomes 0, not 12, so a mistyped id cannot renew
  // another service. The user id is taken from the login cookie, as the form holds none.
  zdtest::HttpReply reply =
      PostForm(*server_, "/process?c=renew", "serviceid=12a&cycle=3&couponcode=SAVE10",
               {zdtest::LoginCookieHeader("20", "alice")});
  EXPECT_EQ(reply.body, "renewed:renew");
  // The whole map is compared, so an added or missing key fails the test too.
  EXPECT_EQ(seen, (entry::StringMap{{"serviceid", "0"}, {"cycle", "3"}, {"couponcode", "SAVE10"},
                                    {"userid", "20"}, {"isAdmin", "false"}, {"isReseller", "false"}}));

  reply = PostForm(*server_, "/process?c=renew", "serviceid=7&cycle=x", {zdtest::LoginCookieHeader("20", "alice")});
  EXPECT_EQ(seen["serviceid"], "7");
  // A cycle that is no number falls back to 1.
  EXPECT_EQ(seen["cycle"], "1");

  // Never from a followed link.
  seen.clear();
  // The login and the service id are good, so only the method can be the reason for the refusal.
  // The map was cleared first; otherwise it would still hold the previous post's values and could
  // not show that the service area was not called.
  reply = Get(*server_, "/process?c=renew&serviceid=7", {zdtest::LoginCookieHeader("20", "alice")});
  EXPECT_EQ(reply.body, "-1|Renewal must be posted");
  EXPECT_TRUE(seen.empty());

  // A visitor renews as user 0 (the service automation refuses it).
  reply = PostForm(*server_, "/process?c=renew", "serviceid=7");
  EXPECT_EQ(seen["userid"], "0");
  EXPECT_NE(reply.body.find("renewed:renew"), std::string::npos);
}

TEST_F(ProcessTest, CrossSiteGuardOnActionWords) {
  // Counts calls that reach the service area, since a refusal must come before anything is renewed
  // and not just change the answer.
  int calls = 0;
  entry::rService_Action.Set([&calls](entry::Writer&, entry::Req&, const std::string&, const entry::StringMap*) {
    ++calls;
    return std::string("renewed");
  });
  auto cookie = zdtest::LoginCookieHeader("20", "alice");
  zdtest::HttpReply reply =
      PostForm(*server_, "/process?c=renew", "serviceid=7", {cookie, {"Origin", "http://evil.example"}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, "-1|Cross-site request refused");
  // No Origin is sent this time, so Sec-Fetch-Site alone has to give the request away.
  reply = Get(*server_, "/process?c=renew&serviceid=7", {cookie, {"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(calls, 0);

  // The same site, or no login cookie: served. A read-only word is never refused.
  EXPECT_EQ(PostForm(*server_, "/process?c=renew", "serviceid=7", {cookie, {"Origin", "http://127.0.0.1"}}).body,
            "renewed");
  // Without a login cookie there is no signed-in user whose rights another site could borrow, so
  // the foreign Origin is let through.
  EXPECT_EQ(PostForm(*server_, "/process?c=renew", "serviceid=7", {{"Origin", "http://evil.example"}}).status, 200);
  EXPECT_EQ(Body("/process?c=version", {cookie, {"Sec-Fetch-Site", "cross-site"}}), "1.6.4");
  // The two renewals just served; the version word never goes to the service area.
  EXPECT_EQ(calls, 2);
}

TEST_F(ProcessTest, TaskWordsOnlyForAllowedCallers) {
  int calls = 0;
  entry::rService_Action.Set([&calls](entry::Writer&, entry::Req&, const std::string& word, const entry::StringMap*) {
    ++calls;
    return "ran:" + word;
  });
  // Empty list: loopback only. The test client is loopback; a forwarded
  // address (believed from a loopback proxy) is another caller.
  EXPECT_EQ(Body("/process?c=runservicetask"), "ran:runservicetask");
  // The refusal names the forwarded address, not the loopback one that connected. It is an
  // ordinary answer with status 200, which Body checks, unlike the cross-site refusal with its
  // 403.
  EXPECT_EQ(Body("/process?c=sendmessages", {{"X-Forwarded-For", "203.0.113.7"}}),
            "HTTP 403.6 - Forbidden:[203.0.113.7] IP address rejected");
  EXPECT_EQ(calls, 1);

  // A client behind a local proxy that sets only X-Real-IP writes its own
  // X-Forwarded-For: a forwarded request is never this host.
  for (const zdtest::HeaderList& headers : std::vector<zdtest::HeaderList>{
           {{"X-Real-IP", "8.8.8.8"}, {"X-Forwarded-For", "127.0.0.1"}},
           {{"X-Forwarded-For", "junk"}},
           {{"X-Forwarded-For", ""}},
           {{"Forwarded", "for=127.0.0.1"}},
           {{"X-Forwarded-For", "::1"}}}) {
    // Loopback addresses, junk and an empty value are all refused: the presence of a forwarding
    // header is enough, whatever it claims.
    zdtest::HttpReply reply = Get(*server_, "/process?c=runservicetask", headers);
    // Just the start of the text is compared, since the address in the brackets depends on the
    // headers.
    EXPECT_NE(reply.body.find("HTTP 403.6 - Forbidden:["), std::string::npos) << headers.front().first;
    EXPECT_EQ(calls, 1) << headers.front().first;
  }
  // The same server still serves this host's own call at once.
  EXPECT_EQ(Body("/process?c=runservicetask"), "ran:runservicetask");
  // The call above made it 2; back at 1, the count at the end goes up only for the one allowed
  // call below.
  calls = 1;

  zdtest::WriteAppConf(std::string(kListen) + "\nAllowTaskIP = 10.0.0.1, 203.0.113.7");
  ZD::ClearIsCacheValue("");
  EXPECT_EQ(Body("/process?c=checkservicestatus", {{"X-Forwarded-For", "203.0.113.7"}}), "ran:checkservicestatus");
  EXPECT_EQ(Body("/process?c=runservicetask"), "HTTP 403.6 - Forbidden:[127.0.0.1] IP address rejected");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zdbilling
