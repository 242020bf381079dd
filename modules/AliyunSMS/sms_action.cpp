/*
 * Answers the panel's requests to this module: configuration pages go to the common frame, "send"
 * delivers one message, and other actions get a "-1|" reply. A send passes through fixed stages:
 * check the signature, fetch the account settings from the panel, split the content, then call the
 * API. Each stage returns its own failure text and ends the request there.
 */
#include "modules/AliyunSMS/sms_action.h"

#include <unistd.h>

#include "baselib/zd/ini_file.h"
#include "modules/AliyunSMS/sms_send.h"
#include "modules/common/module_frame.h"

namespace aliyunsms {
namespace {

namespace mc = modules::common;

std::string Send(const mc::Args& args, const std::string& key) {
  const std::string smsid = mc::NumberOr(args, "smsid", "0");
  // The signature is checked over smsid before any settings are fetched, so a request that fails
  // it causes no further calls.
  if (!mc::ActionSignMatches(args, key, smsid)) return mc::InvalidSignReply(args, false);

  const std::string moduleUrl = mc::Scheme(args) + mc::Get(args, "zerdak_domain") + mc::Get(args, "zerdak_requesturi");
  const std::string settings =
      mc::GetSMSParameter(key, smsid, moduleUrl, mc::NumberOr(args, "resellerMode", "0"),
                          mc::NumberOr(args, "resellerID", "0"), {mc::SelfAddress(), mc::Get(args, "zerdak_domain")});
  if (settings.size() > 2 && settings.starts_with("-1|")) return settings;

  // For example, "T1|code=1234" gives template T1 and the parameters {"code":"1234"}.
  TemplateContent content = ParseContent(mc::Get(args, "content"));
  if (!content.valid) return "-1|短信模板格式不正确,请以格式 模板ID|变量填写";
  AliyunSms client;
  client.AccessKeyID = mc::JsonMember(settings, "AccessID");
  client.AccessSecret = mc::JsonMember(settings, "AccessKey");
  client.SignName = mc::Get(args, "sms_signature");
  client.TemplateCode = content.code;
  client.ApiBase = ApiBase();
  const std::string err = client.Send(mc::Get(args, "mobile"), content.templateParam);
  // Send reports success as an empty text, which becomes "0|0" here.
  return err.empty() ? "0|0" : "-1|" + err;
}

}  // namespace

std::string ApiBase() {
  char dir[4096];
  // An unreadable working directory leaves no configuration to look up, so the default address
  // applies.
  if (!::getcwd(dir, sizeof dir)) return kDefaultApiBase;
  baselib::zd::IniFile ini;
  ini.Load(mc::AppConfPathFor(dir));
  const std::string base = ini.Get("AliyunSMS", "ApiURL");
  return base.empty() ? kDefaultApiBase : base;
}

std::string Action(const mc::Args& args, const std::string& key) {
  const std::string action = mc::Get(args, "action");
  if (mc::IsConfigPage(mc::ModuleKind::Sms, action)) return mc::ConfigPage(mc::ModuleKind::Sms, "AliyunSMS", args, key);
  if (action == "send") return Send(args, key);
  return "-1|发送短信模块参数未匹配";
}

}  // namespace aliyunsms
