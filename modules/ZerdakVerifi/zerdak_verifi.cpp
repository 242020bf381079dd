/*
 * Relays a certification request to the configured service and hands its text answer back. Action
 * answers configuration pages, refuses unknown actions and checks the request's signature before
 * Submit or Query runs. Both build a form and send it through AskService, which adds the account's
 * credentials.
 */
#include "modules/ZerdakVerifi/zerdak_verifi.h"

#include "baselib/network/http_client.h"
#include "modules/common/module_frame.h"

namespace zerdakverifi {
namespace {

namespace mc = modules::common;
using baselib::network::FormFields;

// One form POST to the service named by the settings; the answer body, or
// a "-1|" text when the service is not configured or cannot be reached.
std::string AskService(const std::string& settings, FormFields form) {
  // The address is tested before anything is sent, so a missing or malformed one yields its own
  // error text without a network call. Trailing slashes go because kServicePath brings its own.
  std::string base = mc::JsonMember(settings, "api_url");
  if (base.empty()) return kNotConfigured;
  if (!base.starts_with("https://") && !base.starts_with("http://")) return kNotHttp;
  while (base.ends_with("/")) base.pop_back();
  // The form is a copy, so the credentials are added to what is sent without touching the caller's
  // map.
  form["api_userid"] = mc::JsonMember(settings, "api_userid");
  form["api_key"] = mc::JsonMember(settings, "api_key");
  auto answer = baselib::network::ModulePostData(base + kServicePath, form, kServiceSeconds);
  if (!answer.error.empty()) return "-1|" + answer.error;
  return answer.body;
}

std::string Submit(const mc::Args& args, const std::string& key, const std::string& rnid) {
  const std::string domain = mc::Get(args, "zerdak_domain");
  // A submission fetches its settings from the panel by rnid, whereas Query takes them from the
  // request's moduleConfig.
  const std::string settings =
      mc::GetVerifiParameter(key, rnid, mc::Scheme(args) + domain + mc::Get(args, "zerdak_requesturi"),
                             mc::NumberOr(args, "resellerMode", "0"), mc::NumberOr(args, "resellerID", "0"),
                             {mc::SelfAddress(), domain});
  if (settings.starts_with("-1|")) return settings;
  // The names change on the way out: the panel's "phone" becomes the service's "phone_no".
  std::string answer = AskService(settings, {{"domain", mc::Get(args, "domain")},
                                             {"at", "verifiedsubmit"},
                                             {"realname", mc::Get(args, "realname")},
                                             {"idcard", mc::Get(args, "idcard")},
                                             {"phone_no", mc::Get(args, "phone")}});
  // "0|id|payload": the service opened a verification that the person
  // completes elsewhere; the panel keeps it as in progress.
  if (answer.starts_with("0|")) answer[0] = '2';
  // Only "0|" at the start is rewritten, so "0|17|x" leaves as "2|17|x" while a bare "0" passes
  // unchanged.
  return answer;
}

std::string Query(const mc::Args& args) {
  return AskService(mc::Get(args, "moduleConfig"), {{"domain", mc::Get(args, "domain")},
                                                    {"at", "verifiedquery"},
                                                    {"certify_id", mc::Get(args, "certify_id")}});
}

}  // namespace

std::string Action(const mc::Args& args, const std::string& key) {
  const std::string action = mc::Get(args, "action");
  if (mc::IsConfigPage(mc::ModuleKind::Certification, action)) {
    return mc::ConfigPage(mc::ModuleKind::Certification, kModuleName, args, key);
  }
  if (action != "verifiedsubmit" && action != "verifiedquery") return "-1|The variable is empty";
  // Read ahead of the signature check because rnid is one of its inputs; "0" stands in when the
  // request has none.
  const std::string rnid = mc::NumberOr(args, "rnid", "0");
  if (!mc::ActionSignMatches(args, key, rnid)) return mc::InvalidSignReply(args, false);
  return action == "verifiedsubmit" ? Submit(args, key, rnid) : Query(args);
}

}  // namespace zerdakverifi
