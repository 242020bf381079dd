#include "web/rModule/script_plugin_loader.h"

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/encryption/encryption.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/files.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/settings.h"
#include "web/ZD/value_cache.h"
#include "web/rModule/module_address.h"
#include "web/rModule/module_post.h"

namespace rModule {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;

constexpr const char* kPluginKey = "is_js_plugin_system";
constexpr int kModuleTimeoutSeconds = 30;

// Stores text under key unless the group of keys beginning with prefix is
// full; a key already stored is always replaced.
void StoreBounded(const std::string& prefix, const std::string& key, const std::string& text) {
  size_t count = 0;
  for (const auto& k : ZD::RegisteredCacheKeys()) {
    if (k == key) {
      count = 0;
      break;
    }
    if (k.rfind(prefix, 0) == 0) ++count;
  }
  if (count < kMaxCachedScripts) ZD::Add_Cache0(key, text);
}

// A record id of the form: the raw value when it is a number, else "0".
std::string NumericOrZero(const std::string& text) { return baselib::common::IsNum(text) ? text : "0"; }

}  // namespace

void js_plugin(ResponseWriter& w, Request&) {
  w.SetHeader("Content-Type", "text/javascript");
  std::string cached = ZD::Cache0(kPluginKey);
  if (!cached.empty() && cached != "null") {
    w.Write("/* Zerdak Plugin Cached. */\r\n" + cached);
    return;
  }
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT id FROM sysconfig WHERE type=3 AND status=1 AND subid=1");
  std::string script;
  for (auto& row : rs.rows) {
    script += "$.getScript('process?c=module_js_plugin&moduleID=" + row["id"] + "', function () {});\r\n";
  }
  ZD::Add_Cache0(kPluginKey, script);
  w.Write(script);
}

void module_js_plugin(ResponseWriter& w, Request& r) {
  std::string productID = NumericOrZero(r.FormValue("productID"));
  std::string moduleID = NumericOrZero(r.FormValue("moduleID"));
  const std::string subaction = r.FormValue("subaction");
  if (moduleID == "0" && productID != "0") {
    moduleID = NumericOrZero(baselib::mysql::SingleValue("SELECT module FROM products WHERE id=?", {productID}));
  }
  std::string value, config, status;
  if (moduleID != "0") {
    auto rs = baselib::mysql::ExecuteSqlRs("SELECT value, config, status FROM sysconfig WHERE id=? AND type=3",
                                           {moduleID});
    if (rs.error.empty() && rs.rows.size() == 1) {
      value = rs.rows.front()["value"];
      config = rs.rows.front()["config"];
      status = rs.rows.front()["status"];
    }
  }
  std::string resellerMode = "0", resellerID = "0";
  std::string rcid = ZD::GetRCID(w, r);
  if (!rcid.empty() && rcid != "0") {
    resellerMode = "1";
    resellerID = baselib::mysql::SingleValue("SELECT userid FROM resellers WHERE id=?", {rcid});
  }
  if (value.empty()) {
    w.Write("-1|Invalid Module ID");
    return;
  }
  if (status == "0") {
    w.Write("-1|The Module is disabled");
    return;
  }
  const std::string module = baselib::json::GetValue(value, "module");
  const std::string cacheKey = "is_module_" + moduleID + "_js_plugin_" + subaction;
  std::string cached = ZD::Cache0(cacheKey);
  if (!cached.empty()) {
    w.Write(cached);
    return;
  }
  std::string key = baselib::json::GetValue(value, "encryption_key");
  if (key.empty()) key = ZD::GetenKey();

  baselib::network::FormFields map;
  map["action"] = "js_plugin";
  map["productID"] = productID;
  map["moduleID"] = moduleID;
  map["userID"] = "-1";
  map["subaction"] = subaction;
  map["resellerMode"] = resellerMode;
  map["resellerID"] = resellerID;
  map["operatorIP"] = baselib::network::RemoteIp(r);
  map["isAdmin"] = ZD::IsZdadmin(w, r) ? "true" : "false";
  map["moduleConfig"] = config;
  map["licenseVersion"] = "v1.0";
  map["sign"] = baselib::encryption::Md5_default(moduleID + key + "-1" + "js_plugin");

  auto posted = ModulePostData(ModulePostTarget(module), map, kModuleTimeoutSeconds);
  if (!posted.error.empty()) {
    w.Write("-1|" + posted.error);
    return;
  }
  const std::string& reply = posted.body;
  if (reply.size() > 5 && reply.rfind("Error:", 0) == 0) {
    w.Write("-1|" + reply);
  } else if (reply.size() > 5 && reply.rfind("Cache:", 0) == 0) {
    std::string script = reply.substr(6);
    StoreBounded("is_module_" + moduleID + "_js_plugin_", cacheKey, script);
    w.Write(script);
  } else {
    w.Write(reply);
  }
}

void loadscript(ResponseWriter& w, Request& r) {
  w.SetHeader("Content-Type", "text/javascript");
  std::string sn = baselib::common::ConvertString(r.FormValue("sn"));
  if (!baselib::common::CheckChar(sn)) sn.clear();
  std::string sf = baselib::common::ConvertString(r.FormValue("sf"));
  std::string names;
  for (char c : sf) {
    if (c != ',') names += c;
  }
  if (!baselib::common::CheckChar(names)) sf = "0";
  if (sn.empty()) return;

  // The commas stay in the key: "a,b" (two fragments) and "ab" (one) are
  // different scripts.
  const std::string cacheKey = "is_loadscript_" + sn + "_" + sf;
  if (baselib::json::GetValue(ZD::ReadConfig("tp_path"), "backend_cache") == "1") {
    std::string cached = ZD::Cache0(cacheKey);
    if (!cached.empty()) {
      w.Write("/* Zerdak loadScript Module Cached. */\r\n" + cached);
      return;
    }
  }
  const std::string path = "static/js/" + sn + ".js";
  if (!ZD::CheckFileIsExist(path)) return;
  const std::string text = ZD::OpenFile(path).text;
  std::string script;
  size_t start = 0;
  while (true) {
    size_t comma = sf.find(',', start);
    script += loadscript2(text, std::string_view(sf).substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  StoreBounded("is_loadscript_", cacheKey, script);
  w.Write(script);
}

std::string loadscript2(std::string_view text, std::string_view f) {
  const std::string name(f);
  const std::string startTag = "//s#" + name;
  size_t begin = text.find(startTag);
  if (begin == std::string_view::npos) return "//Script function " + name + " start tag not found!";
  std::string_view rest = text.substr(begin + startTag.size());
  size_t end = rest.find("//e#" + name);
  if (end == std::string_view::npos) return "//Script function " + name + " end tag not found!";
  return std::string(rest.substr(0, end));
}

}  // namespace rModule
