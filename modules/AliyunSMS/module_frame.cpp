#include "modules/AliyunSMS/module_frame.h"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "baselib/encryption/encryption.h"
#include "baselib/network/http_client.h"
#include "baselib/zd/ini_file.h"
#include "modules/common/installation_key.h"

namespace aliyunsms::frame {
namespace {

std::string g_scheme = "http://";

std::string Get(const std::map<std::string, std::string>& args, const std::string& key) {
  auto it = args.find(key);
  return it == args.end() ? std::string() : it->second;
}

std::string SelfUrl() {
  char dir[4096];
  if (!::getcwd(dir, sizeof dir)) return "";
  baselib::zd::IniFile ini;
  ini.Load(modules::common::AppConfPathFor(dir));
  std::string self = ini.Get("listen", "SelfURL");
  if (self.empty()) self = "http://127.0.0.1:" + ini.Get("listen", "port", "80");
  while (!self.empty() && self.back() == '/') self.pop_back();
  return self;
}

}  // namespace

void SetScheme(const std::string& zerdakSsl) { g_scheme = zerdakSsl == "1" ? "https://" : "http://"; }

std::string ModuleUrl(const std::map<std::string, std::string>& args) {
  return g_scheme + Get(args, "zerdak_domain") + Get(args, "zerdak_requesturi");
}

std::string GetSMSParameter(const std::string& K, const std::string& id, const std::string& moduleUrl,
                            const std::string& resellerMode, const std::string& resellerID, const std::string& domain) {
  const std::string P = moduleUrl.substr(0, moduleUrl.rfind('/') + 1);
  baselib::network::FormFields form = {{"apiDomain", ""},
                                       {"action", "get_parameter"},
                                       {"type", "sms"},
                                       {"resellerMode", resellerMode},
                                       {"resellerID", resellerID},
                                       {"smsid", id},
                                       {"sign", baselib::encryption::Md5_default(id + K + P)}};
  auto answer = baselib::network::ModulePostData(SelfUrl() + "/process?c=modules", form, 10, domain);
  if (!answer.error.empty()) return "-1|get_parameter Error:" + answer.error;
  return answer.body;
}

std::string GetValue(const std::string& json, const std::string& key) {
  // Parsing without exceptions turns malformed text into a discarded value, which is no object and
  // so reads as "".
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return "";
  return j[key].get<std::string>();
}

std::string ConfigPage(const std::string& kind, const std::string& name, const std::string& action) {
  std::ifstream in("static/modules/" + kind + "/" + name + "/js/" + action + ".js", std::ios::binary);
  if (!in) return "-1|Script file not found!";
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // A reply starting with "-1" means failure, so a script that begins that way is answered as not
  // found.
  return text.starts_with("-1") ? "-1|Script file not found!" : text;
}

}  // namespace aliyunsms::frame
