#include "modules/AliyunSMS/sms_action.h"

#include <unistd.h>

#include "baselib/common/patterns.h"
#include "baselib/encryption/encryption.h"
#include "baselib/zd/ini_file.h"
#include "modules/AliyunSMS/module_frame.h"
#include "modules/AliyunSMS/sms_send.h"
#include "modules/common/installation_key.h"

namespace aliyunsms {
namespace {

std::string Get(const StringMap& args, const std::string& key) {
  auto it = args.find(key);
  return it == args.end() ? std::string() : it->second;
}

std::string NumberOr0(const std::string& text) { return baselib::common::IsNum(text) ? text : "0"; }

std::string Send(const StringMap& args, const std::string& K) {
  const std::string smsid = NumberOr0(Get(args, "smsid"));
  const std::string want = baselib::encryption::Md5_default("send" + Get(args, "subaction") + K + smsid);
  if (K.empty() || !baselib::encryption::ConstantTimeEquals(Get(args, "sign"), want)) return "-1|Invalid sign|0";

  const std::string settings = frame::GetSMSParameter(K, smsid, frame::ModuleUrl(args),
                                                      NumberOr0(Get(args, "resellerMode")),
                                                      NumberOr0(Get(args, "resellerID")), Get(args, "zerdak_domain"));
  if (settings.size() > 2 && settings.starts_with("-1|")) return settings;

  TemplateContent content = ParseContent(Get(args, "content"));
  if (!content.valid) return "-1|短信模板格式不正确,请以格式 模板ID|变量填写";
  AliyunSms client;
  client.AccessKeyID = frame::GetValue(settings, "AccessID");
  client.AccessSecret = frame::GetValue(settings, "AccessKey");
  client.SignName = Get(args, "sms_signature");
  client.TemplateCode = content.code;
  client.ApiBase = ApiBase();
  std::string err = client.Send(Get(args, "mobile"), content.templateParam);
  return err.empty() ? "0|0" : "-1|" + err;
}

}  // namespace

std::string ApiBase() {
  char dir[4096];
  if (!::getcwd(dir, sizeof dir)) return kDefaultApiBase;
  baselib::zd::IniFile ini;
  ini.Load(modules::common::AppConfPathFor(dir));
  std::string base = ini.Get("AliyunSMS", "ApiURL");
  return base.empty() ? kDefaultApiBase : base;
}

std::string Action(const StringMap& args, const std::string& K) {
  frame::SetScheme(Get(args, "zerdak_ssl"));
  const std::string action = Get(args, "action");
  if (action == "send") return Send(args, K);
  if (action == "admin_sms_config" || action == "reseller_sms_config") {
    const std::string want = baselib::encryption::Md5_default(action + Get(args, "subaction") + K + Get(args, "smsid"));
    if (K.empty() || !baselib::encryption::ConstantTimeEquals(Get(args, "sign"), want)) return "-1|Invalid sign|0";
    return frame::ConfigPage("sms", "AliyunSMS", action);
  }
  return "-1|发送短信模块参数未匹配";
}

}  // namespace aliyunsms
