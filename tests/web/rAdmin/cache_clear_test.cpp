// Cache groups cleared by settings type, and the full clear of the console
// word ctc with what it keeps.
#include "web/rAdmin/cache_clear.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "web/ZD/value_cache.h"

namespace rAdmin {
namespace {

// One key of each group, and keys a prefix test must tell apart.
const std::vector<std::string> kKeys = {
    "is_js_plugin_system",
    "is_module_3_get_config_",
    "is_module__send_",  // SMS and certification replies
    "is_menu_zd_left_10_true_false_false",
    "is_menu_zd_top_10_true_false_false",
    "is_tp_backend_admin_admin",
    "is_tp_backend_theme_config",
    "is_config_site_name",
    "is_config_taskip_string",
    "is_configured_elsewhere",  // a plain prefix: group config covers it
    "is_tp_frontend_index_",
    "is_msg_501",
};

// Runs before each case because a case removes keys. The stored value must not be empty, since
// Left() takes an empty value for a missing key.
void FillCache() {
  ZD::ClearIsCacheValue("");
  for (const auto& key : kKeys) ZD::Add_Cache0(key, "v");
}

std::set<std::string> Left() {
  std::set<std::string> left;
  for (const auto& key : kKeys) {
    if (!ZD::Cache0(key).empty()) left.insert(key);
  }
  return left;
}

// Builds the expected rest from what should go. Comparing it with Left() catches a key cleared by
// mistake as well as one that was missed.
std::set<std::string> AllBut(std::set<std::string> gone) {
  std::set<std::string> left;
  for (const auto& key : kKeys) {
    if (!gone.count(key)) left.insert(key);
  }
  return left;
}

TEST(ClearCacheAction, GroupsByType) {
  const std::set<std::string> modules = {"is_module_3_get_config_", "is_module__send_"};
  const std::set<std::string> menus = {"is_menu_zd_left_10_true_false_false", "is_menu_zd_top_10_true_false_false"};
  const std::set<std::string> config = {"is_config_site_name", "is_config_taskip_string", "is_configured_elsewhere"};
  // The first set is taken by value, so the shared groups stay unchanged when a union is built
  // from them.
  auto plus = [](std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  // Types are compared as text: "03", "3.0" and " 3" read like 3 but clear nothing. Type "3"
  // clears the plugin key and the module keys, "2" the plugin key alone.
  struct Case {
    std::string type;
    std::set<std::string> gone;
  } cases[] = {
      {"2", {"is_js_plugin_system"}},
      {"3", plus({"is_js_plugin_system"}, modules)},
      // payment, SMS and certification records: their cached replies go too
      {"1", modules},
      {"4", modules},
      {"5", modules},
      {"6", menus},
      {"7", menus},
      {"8", menus},
      {"11", plus({"is_tp_backend_admin_admin", "is_tp_backend_theme_config"}, config)},
      {"12", plus({"is_tp_frontend_index_"}, config)},
      {"0", {}},
      {"9", {}},
      {"10", {}},
      {"", {}},
      {"03", {}},
      {"3.0", {}},
      {" 3", {}},
      {"13", {}},
  };
  for (const auto& c : cases) {
    FillCache();
    // The reply is "0" even for a type that clears nothing, so only the keys left tell whether the
    // type was known.
    EXPECT_EQ(ClearCacheAction(c.type), "0") << c.type;
    EXPECT_EQ(Left(), AllBut(c.gone)) << "type '" << c.type << "'";
  }
}

TEST(ClearCTC, ClearsAllButBanMarksAndTheInstallationKey) {
  FillCache();
  ZD::Add_Cache0("is_banned_user_id_77", "yes");
  ZD::Add_Cache0("is_enKey", "installation-key");
  baselib::http::ResponseWriter w;
  baselib::http::Request r;
  // The return value is empty because the answer, a script, is written to the response instead.
  EXPECT_EQ(ClearCTC(w, r), "");
  EXPECT_TRUE(Left().empty());
  EXPECT_EQ(ZD::Cache0("is_banned_user_id_77"), "yes");
  EXPECT_EQ(ZD::Cache0("is_enKey"), "installation-key");
  // The register of keys must shrink along with the values; an entry left for a cleared key would
  // show up here.
  EXPECT_EQ(ZD::RegisteredCacheKeys(), (std::vector<std::string>{"is_banned_user_id_77", "is_enKey"}));
  const std::string& body = w.body();
  // The ampersand of the address stands as a unicode escape inside the script string, so the text
  // searched for holds the backslash form.
  const std::string open = "<script type=\"text/javascript\">alert('Cache refresh success!');window.open('?c=admin\\u0026";
  ASSERT_TRUE(body.starts_with(open)) << body;
  EXPECT_TRUE(body.ends_with("','_top')</script>")) << body;
  const std::string digits = body.substr(open.size(), 14);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << body;
  // The length leaves room for exactly 14 digits between the opening and the closing part.
  EXPECT_EQ(body.size(), open.size() + 14 + std::string("','_top')</script>").size());

  // An empty cache still reports success.
  ZD::Delete_Cache("is_banned_user_id_77");
  ZD::Delete_Cache("is_enKey");
  // A fresh writer is needed, as the first one already holds the earlier script.
  baselib::http::ResponseWriter again;
  ClearCTC(again, r);
  EXPECT_TRUE(again.body().starts_with(open));
}

// The installation key is matched whole, so "is_enKey2" is not kept, while a ban mark is matched
// by its prefix up to and including "id_".
TEST(ClearCTC, KeptKeys) {
  EXPECT_TRUE(KeptByFullClear("is_enKey"));
  EXPECT_TRUE(KeptByFullClear("is_banned_user_id_1"));
  EXPECT_FALSE(KeptByFullClear("is_enKey2"));
  EXPECT_FALSE(KeptByFullClear("is_banned_user_"));
  EXPECT_FALSE(KeptByFullClear("is_config_enKey"));
}

}  // namespace
}  // namespace rAdmin
