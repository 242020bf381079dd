// The script plug-in loader: the module loader script, one module's script
// through a fake module, and script fragments, each with the cache off and on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "baselib/mysql/mysql.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/value_cache.h"
#include "web/rModule/action.h"
#include "web/rModule/script_plugin_loader.h"

namespace {

using baselib::mysql::ExecuteSql;

// The database is installed once for the whole suite, while the value cache is emptied before each
// test. Rows inserted into sysconfig therefore outlive a test unless it deletes them, which is why
// the tests that add modules end with a DELETE.
class ScriptPluginLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::WriteAppConf("enKey = loader-key");
    ZD::ClearIsCacheValue("");
    zdtest::InitDatabase();
    ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
  }
  void SetUp() override { ZD::ClearIsCacheValue(""); }

  using Handler = void (*)(baselib::http::ResponseWriter&, baselib::http::Request&);
  // Calls the handler directly, without a server, and hands back the writer so that a test can
  // check body and headers. A name listed twice in the form becomes two values of the same
  // parameter.
  static baselib::http::ResponseWriter Run(Handler handler, std::vector<std::pair<std::string, std::string>> form) {
    baselib::http::Request r;
    r.method = "GET";
    r.host = "shop.example.com";
    r.remoteAddr = "127.0.0.1:40000";
    for (auto& [name, value] : form) r.query[name].push_back(value);
    baselib::http::ResponseWriter w;
    handler(w, r);
    return w;
  }

  // The value goes into the JSON as text, "0" or "1". The cache is cleared after the UPDATE
  // because a request could otherwise still work with the setting read before it.
  static void SetBackendCache(const std::string& on) {
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value=? WHERE type=0 AND ename='tp_path'",
                         {"{\"backend\":\"templates/backend/default/\",\"backend_cache\":\"" + on + "\"}"}),
              "");
    ZD::ClearIsCacheValue("");
  }

  // The path is relative, so the script lands below the working directory of the test. Binary mode
  // keeps each "\n" as written, which the exact comparisons of replies need, and the temporary
  // stream is closed at the end of the statement, before a request can read the file.
  static void WriteScript(const std::string& name, const std::string& text) {
    std::filesystem::create_directories("static/js");
    std::ofstream("static/js/" + name + ".js", std::ios::binary) << text;
  }
};

TEST_F(ScriptPluginLoaderTest, ModuleLoaderScript) {
  // None yet: empty, and asked again next time.
  EXPECT_EQ(Run(rModule::js_plugin, {}).body(), "");
  // 9008 and 9009 each differ from the listed rows in one column that matters: 9008 has subid 0
  // and 9009 has status 0. Their absence from the expected lines shows that either value alone
  // keeps a module out.
  ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, type, status, subid) VALUES "
                       "(9003, 'A', 3, 1, 1), (9007, 'B', 3, 1, 1), (9008, 'NoScript', 3, 1, 0), (9009, 'Off', 3, 0, 1)"),
            "");
  const std::string lines =
      "$.getScript('process?c=module_js_plugin&moduleID=9003', function () {});\r\n"
      "$.getScript('process?c=module_js_plugin&moduleID=9007', function () {});\r\n";
  auto first = Run(rModule::js_plugin, {});
  EXPECT_EQ(first.body(), lines);
  EXPECT_EQ(first.GetHeader("Content-Type"), "text/javascript");
  // The rows have not changed, so the marker line in front is what tells a stored reply from a
  // freshly built one.
  EXPECT_EQ(Run(rModule::js_plugin, {}).body(), "/* Zerdak Plugin Cached. */\r\n" + lines);
  ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE id IN (9003, 9007, 9008, 9009)"), "");
}

TEST_F(ScriptPluginLoaderTest, FragmentsOfAScriptFile) {
  // A fragment is the text between //s#name and //e#name, line breaks included; the x and y
  // outside the markers must not appear in a reply. The name a begins the name ab, and c has a
  // start marker but no end marker.
  WriteScript("tools", "x//s#a\nfunction a(){}\n//e#a y //s#ab\nfunction ab(){}\n//e#ab //s#c only start");
  SetBackendCache("0");
  struct Case {
    std::string sn, sf, reply;
  };
  // Several names give their fragments in the order asked, with nothing added between them. A
  // missing marker puts a message in that fragment's place and leaves the others intact, as "a,c"
  // shows. A script name that is malformed, unknown or empty gives an empty body, still with the
  // script content type.
  const Case cases[] = {
      {"tools", "a", "\nfunction a(){}\n"},
      {"tools", "ab", "\nfunction ab(){}\n"},
      {"tools", "a,ab", "\nfunction a(){}\n\nfunction ab(){}\n"},
      {"tools", "a,c", "\nfunction a(){}\n//Script function c end tag not found!"},
      {"tools", "zz", "//Script function zz start tag not found!"},
      {"tools", "a;b", "//Script function 0 start tag not found!"},
      {"to-ols", "a", ""},
      {"missing", "a", ""},
      {"", "a", ""},
  };
  for (const auto& c : cases) {
    auto w = Run(rModule::loadscript, {{"sn", c.sn}, {"sf", c.sf}});
    EXPECT_EQ(w.body(), c.reply) << c.sn << " " << c.sf;
    EXPECT_EQ(w.GetHeader("Content-Type"), "text/javascript");
  }
  // The bridge's entry point runs the loader registered at start-up.
  rModule::SetScriptPluginLoader(rModule::RunScriptPlugin);
  baselib::http::Request r;
  r.method = "GET";
  r.query["sn"] = {"tools"};
  r.query["sf"] = {"a"};
  baselib::http::ResponseWriter w;
  // The returned "0" is the action's status; the script itself goes to the writer.
  EXPECT_EQ(rModule::Action(w, r, "loadscript"), "0");
  EXPECT_EQ(w.body(), "\nfunction a(){}\n");

  // A name that begins another name is found in the longer one's start marker.
  WriteScript("prefix", "//s#ab\nAB\n//e#ab //e#a");
  // The search for //s#a stops inside //s#ab, so the fragment starts at the leftover b. It ends at
  // the first //e#a, which is the beginning of //e#ab, and that leaves "b\nAB\n".
  EXPECT_EQ(Run(rModule::loadscript, {{"sn", "prefix"}, {"sf", "a"}}).body(), "b\nAB\n");

  // Cache off: a changed file is read again.
  WriteScript("tools", "//s#a\nA2\n//e#a");
  EXPECT_EQ(Run(rModule::loadscript, {{"sn", "tools"}, {"sf", "a"}}).body(), "\nA2\n");

  // Cache on: the stored text comes back marked; a changed file is not read.
  SetBackendCache("1");
  // The first request after switching the cache on is a miss: it reads the file, stores the text
  // and returns it without the marker.
  EXPECT_EQ(Run(rModule::loadscript, {{"sn", "tools"}, {"sf", "a"}}).body(), "\nA2\n");
  WriteScript("tools", "//s#a\nA3\n//e#a //s#b\nB\n//e#b //s#ab\nAB\n//e#ab");
  EXPECT_EQ(Run(rModule::loadscript, {{"sn", "tools"}, {"sf", "a"}}).body(),
            "/* Zerdak loadScript Module Cached. */\r\n\nA2\n");
  // Two fragments and one fragment named by their joined names are different scripts.
  EXPECT_EQ(Run(rModule::loadscript, {{"sn", "tools"}, {"sf", "a,b"}}).body(), "\nA3\n\nB\n");
  // If this request shared a key with "a,b", it would return the marked text of those two
  // fragments instead of AB.
  EXPECT_EQ(Run(rModule::loadscript, {{"sn", "tools"}, {"sf", "ab"}}).body(), "\nAB\n");
}

TEST_F(ScriptPluginLoaderTest, CacheOfFragmentsIsBounded) {
  WriteScript("bounded", "//s#a\nA\n//e#a");
  SetBackendCache("1");
  // Every pass asks for a different set of names, so each one would need its own cache entry, 40
  // more than the bound allows. The x names are not in the file; their replies carry a not-found
  // message and are cached all the same.
  for (size_t i = 0; i < rModule::kMaxCachedScripts + 40; ++i) {
    Run(rModule::loadscript, {{"sn", "bounded"}, {"sf", "a,x" + std::to_string(i)}});
  }
  size_t stored = 0;
  // rfind with position 0 tests for the prefix, and the resulting bool adds 0 or 1. The prefix is
  // needed because other values are registered in the same cache.
  for (const auto& key : ZD::RegisteredCacheKeys()) stored += key.rfind("is_loadscript_", 0) == 0;
  EXPECT_EQ(stored, rModule::kMaxCachedScripts);
  // A set stored before the bound was reached is still served from the cache.
  EXPECT_EQ(Run(rModule::loadscript, {{"sn", "bounded"}, {"sf", "a,x0"}}).body(),
            "/* Zerdak loadScript Module Cached. */\r\n\nA\n//Script function x0 start tag not found!");
}

TEST_F(ScriptPluginLoaderTest, OneModulesScript) {
  zdtest::FakeHttpServer module;
  const std::string path = "/modules/product/TP/mapi.go";
  // Both modules point at the same fake address and differ in status, so 9102 can be refused only
  // for being disabled. The product added below leads to module 9101.
  ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, value, config, type, status) VALUES "
                       "(9101, 'TP', ?, '{\"c\":\"1\"}', 3, 1), (9102, 'Off', ?, '', 3, 0)",
                       {"{\"module\":\"" + module.Url(path) + "\"}", "{\"module\":\"" + module.Url(path) + "\"}"}),
            "");
  ASSERT_EQ(ExecuteSql("INSERT INTO products (id, module) VALUES (9105, 9101)"), "");

  zdtest::CannedReply err;
  err.body = "Error:no script";
  module.Route(path, err);
  // A module reply beginning with "Error:" is passed on behind "-1|".
  EXPECT_EQ(Run(rModule::module_js_plugin, {{"moduleID", "9101"}}).body(), "-1|Error:no script");

  zdtest::CannedReply cache;
  cache.body = "Cache:var tp=1;";
  module.Route(path, cache);
  // The "Cache:" prefix is an instruction to the loader and is removed from the reply. The product
  // resolves to module 9101, so the next request, by moduleID with the same subaction, finds the
  // stored text.
  EXPECT_EQ(Run(rModule::module_js_plugin, {{"productID", "9105"}, {"subaction", "s"}}).body(), "var tp=1;");
  EXPECT_EQ(Run(rModule::module_js_plugin, {{"moduleID", "9101"}, {"subaction", "s"}}).body(), "var tp=1;");
  auto received = module.Received();
  ASSERT_EQ(received.size(), 2u);  // the second script came from the cache
  // Entry 0 is the request answered with the error, entry 1 the one that fetched the script.
  const std::string& body = received[1].body;
  EXPECT_NE(body.find("action=js_plugin"), std::string::npos);
  EXPECT_NE(body.find("licenseVersion=v1.0"), std::string::npos);
  EXPECT_NE(body.find("userID=-1"), std::string::npos);

  EXPECT_EQ(Run(rModule::module_js_plugin, {}).body(), "-1|Invalid Module ID");
  EXPECT_EQ(Run(rModule::module_js_plugin, {{"moduleID", "9102"}}).body(), "-1|The Module is disabled");
  ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE id IN (9101, 9102)"), "");
}

}  // namespace
