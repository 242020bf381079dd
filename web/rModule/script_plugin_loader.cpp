/*
 * Serves JavaScript to the browser through three handlers, of which RunScriptPlugin picks one by
 * kind. js_plugin writes a loader whose getScript calls come back as module_js_plugin requests,
 * and each of those gets one module's script by a signed post. loadscript instead has loadscript2
 * cut marked fragments out of a file under static/js and joins them. The handlers share one value
 * cache; the two whose keys contain request values ask HasRoom before a new key is used.
 */
#include "web/rModule/script_plugin_loader.h"

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/encryption/encryption.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/files.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/settings.h"
#include "web/ZD/value_cache.h"
#include "web/rModule/bridge_steps.h"

namespace rModule {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;

constexpr const char* kPluginKey = "is_js_plugin_system";

// Whether key may be stored: it is stored already, or fewer than
// kMaxCachedScripts keys begin with prefix. Keys built from request values
// must not grow the cache without limit.
bool HasRoom(const std::string& prefix, const std::string& key) {
  size_t count = 0;
  for (const auto& k : ZD::RegisteredCacheKeys()) {
    // A key already registered passes even when the share is full, so an existing entry can be
    // renewed.
    if (k == key) return true;
    if (k.rfind(prefix, 0) == 0) ++count;
  }
  return count < kMaxCachedScripts;
}

}  // namespace

void js_plugin(ResponseWriter& w, Request&) {
  w.SetHeader("Content-Type", "text/javascript");
  std::string cached = ZD::Cache0(kPluginKey);
  // The text "null" counts as no entry, and the loader is built again.
  if (!cached.empty() && cached != "null") {
    w.Write("/* Zerdak Plugin Cached. */\r\n" + cached);
    return;
  }
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT id FROM sysconfig WHERE type=3 AND status=1 AND subid=1");
  std::string script;
  for (auto& row : rs.rows) {
    script += "$.getScript('process?c=module_js_plugin&moduleID=" + row["id"] + "', function () {});\r\n";
  }
  // When no module qualifies, the script is empty; an empty entry reads as a miss, so the query
  // runs again on the next request.
  ZD::Add_Cache0(kPluginKey, script);
  w.Write(script);
}

void module_js_plugin(ResponseWriter& w, Request& r) {
  const std::string productID = NumericId(r.FormValue("productID"));
  std::string moduleID = NumericId(r.FormValue("moduleID"));
  const std::string subaction = r.FormValue("subaction");
  if (moduleID == "0" && productID != "0") {
    // The browser may name only a product; its row then supplies the module, narrowed to a number
    // like the request's own ids.
    moduleID = NumericId(baselib::mysql::SingleValue("SELECT module FROM products WHERE id=?", {productID}));
  }
  ModuleRecord record;
  if (moduleID != "0") record = ReadModuleRecord(moduleID, 3);
  std::string resellerMode = "0", resellerID = "0";
  const std::string rcid = ZD::GetRCID(w, r);
  if (!rcid.empty() && rcid != "0") {
    resellerMode = "1";
    // The reseller is looked up from the rcid, not read from a form field.
    resellerID = baselib::mysql::SingleValue("SELECT userid FROM resellers WHERE id=?", {rcid});
  }
  if (record.value.empty()) {
    w.Write("-1|Invalid Module ID");
    return;
  }
  if (record.status == "0") {
    w.Write("-1|The Module is disabled");
    return;
  }
  const ModuleTarget target = ModuleUrl(record.value);
  // The "_" after the id keeps the counts of modules apart: the prefix for module 5 does not match
  // keys of module 51.
  const std::string cachePrefix = "is_module_" + moduleID + "_js_plugin_";
  const std::string cacheKey = cachePrefix + subaction;
  std::string cached = ZD::Cache0(cacheKey);
  if (!cached.empty()) {
    w.Write(cached);
    return;
  }
  ModuleMap map;
  map["action"] = "js_plugin";
  map["productID"] = productID;
  map["moduleID"] = moduleID;
  map["userID"] = "-1";
  map["subaction"] = subaction;
  map["resellerMode"] = resellerMode;
  map["resellerID"] = resellerID;
  map["operatorIP"] = baselib::network::RemoteIp(r);
  map["isAdmin"] = ZD::IsZdadmin(w, r) ? "true" : "false";
  map["moduleConfig"] = record.config;
  map["licenseVersion"] = "v1.0";
  // The "-1" is the userID sent above and must change with it. Module 7 hashes "7" + key +
  // "-1js_plugin", the same order of parts as for product calls.
  map["sign"] = baselib::encryption::Md5_default(moduleID + SigningKey(record.value) + "-1" + "js_plugin");
  // subaction comes from the browser: a module's scripts take a bounded
  // share of the cache.
  w.Write(PostAndReply(target.url, target.hostHeader, map, HasRoom(cachePrefix, cacheKey) ? cacheKey : ""));
}

void loadscript(ResponseWriter& w, Request& r) {
  w.SetHeader("Content-Type", "text/javascript");
  std::string sn = baselib::common::ConvertString(r.FormValue("sn"));
  // sn becomes part of a file path. A name that fails the check is emptied, and the request then
  // ends with an empty body.
  if (!baselib::common::CheckChar(sn)) sn.clear();
  std::string sf = baselib::common::ConvertString(r.FormValue("sf"));
  std::string names;
  for (char c : sf) {
    // The commas are left out only for the check; sf itself keeps them for the split below.
    if (c != ',') names += c;
  }
  if (!baselib::common::CheckChar(names)) sf = "0";
  if (sn.empty()) return;

  // The commas stay in the key: "a,b" (two fragments) and "ab" (one) are
  // different scripts.
  const std::string cacheKey = "is_loadscript_" + sn + "_" + sf;
  // The setting governs only the reading: the script is stored below either way, as long as
  // HasRoom agrees.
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
    // For "a,b" the first pass takes "a" and the second "b". On the last name comma is npos, and
    // the huge length makes substr take the rest.
    script += loadscript2(text, std::string_view(sf).substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (HasRoom("is_loadscript_", cacheKey)) ZD::Add_Cache0(cacheKey, script);
  w.Write(script);
}

// Returns the text between "//s#" and "//e#" tags of the given name, without the tags. A missing
// tag yields a JavaScript comment that names the fragment, so the gap shows in the served script.
std::string loadscript2(std::string_view text, std::string_view f) {
  const std::string name(f);
  const std::string startTag = "//s#" + name;
  size_t begin = text.find(startTag);
  if (begin == std::string_view::npos) return "//Script function " + name + " start tag not found!";
  // The end tag is searched for only after the start tag, so one that stands earlier in the file
  // is ignored.
  std::string_view rest = text.substr(begin + startTag.size());
  size_t end = rest.find("//e#" + name);
  if (end == std::string_view::npos) return "//Script function " + name + " end tag not found!";
  return std::string(rest.substr(0, end));
}

// A kind that matches none of the three writes nothing.
void RunScriptPlugin(ResponseWriter& w, Request& r, const std::string& kind) {
  if (kind == "js_plugin") js_plugin(w, r);
  else if (kind == "module_js_plugin") module_js_plugin(w, r);
  else if (kind == "loadscript") loadscript(w, r);
}

}  // namespace rModule
