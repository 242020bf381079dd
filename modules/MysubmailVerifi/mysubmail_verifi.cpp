/*
 * Answers one certification request with a reply text: "0" is the good reply, and a "-1|" prefix
 * carries a failure. Action picks the path and checks the signature before Submit, so settings are
 * fetched and personal data posted only for a signed request. Submit passes the API's body to
 * ReplyToAnswer, which turns it into the reply. Nothing is kept between calls.
 */
#include "modules/MysubmailVerifi/mysubmail_verifi.h"

#include <nlohmann/json.hpp>

#include "baselib/common/time_forms.h"
#include "baselib/network/http_client.h"
#include "modules/MysubmailVerifi/mysubmail_sign.h"
#include "modules/common/module_frame.h"

namespace mysubmailverifi {
namespace {

namespace mc = modules::common;

// The API says the data belong together: result.identical is true, as a
// JSON value or as a text. The answer is parsed, not scanned: a scan for
// the member's text reads `true}` when identical is the last member.
bool Identical(const nlohmann::json& answer) {
  // The answer is an object here: ReplyToAnswer finds a "success" status in nothing else.
  auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return false;
  auto identical = result->find("identical");
  if (identical == result->end()) return false;
  // Only the exact text "true" counts; "True" or the number 1 is no match.
  return (identical->is_boolean() && identical->get<bool>()) ||
         (identical->is_string() && identical->get<std::string>() == "true");
}

std::string Submit(const mc::Args& args, const std::string& key, const std::string& rnid) {
  const std::string domain = mc::Get(args, "zerdak_domain");
  const std::string settings =
      mc::GetVerifiParameter(key, rnid, mc::Scheme(args) + domain + mc::Get(args, "zerdak_requesturi"),
                             mc::NumberOr(args, "resellerMode", "0"), mc::NumberOr(args, "resellerID", "0"),
                             {mc::SelfAddress(), domain});
  // A settings failure is returned unchanged, before anything is posted.
  if (settings.starts_with("-1|")) return settings;

  CheckFields check;
  check.appKey = mc::JsonMember(settings, "appKEY");
  check.idNo = mc::Get(args, "idcard");
  check.mobile = mc::Get(args, "phone");
  check.name = mc::Get(args, "realname");
  // Taken once, so the timestamp signed is the one sent; a second reading could differ.
  check.timestamp = baselib::common::ConverSqlTime();
  const baselib::network::FormFields form = {{"appid", mc::JsonMember(settings, "appID")},
                                             {"timestamp", check.timestamp},
                                             {"name", check.name},
                                             {"idNo", check.idNo},
                                             {"mobile", check.mobile},
                                             {"signature", Signature(check)}};
  auto answer = baselib::network::ModulePostData(mc::JsonMember(settings, "apiURL"), form, kApiSeconds);
  if (!answer.error.empty()) return "-1|" + answer.error;
  return ReplyToAnswer(answer.body, rnid);
}

}  // namespace

std::string ReplyToAnswer(const std::string& body, const std::string& rnid) {
  // With exceptions off, malformed JSON gives a discarded value, which is no object. An empty body
  // with rnid "7" thus ends as "-1|Unknown error, module ID: 7".
  auto answer = nlohmann::json::parse(body, nullptr, false);
  const std::string status = answer.is_object() ? mc::JsonMember(body, "status") : "";
  // A "success" status alone doesn't pass the person; identical must be true too.
  if (status == "success") return Identical(answer) ? "0" : "-1|Real name authentication failed";
  if (status == "error") return "-1|Error:" + mc::JsonMember(body, "msg");
  return "-1|Unknown error, module ID: " + rnid;
}

std::string Action(const mc::Args& args, const std::string& key) {
  const std::string action = mc::Get(args, "action");
  if (mc::IsConfigPage(mc::ModuleKind::Certification, action)) {
    return mc::ConfigPage(mc::ModuleKind::Certification, kModuleName, args, key);
  }
  // Other actions get "0" without a signature check.
  if (action != "verifiedsubmit" && action != "verifiedquery") return "0";
  // The signature is checked against this normalised rnid, "0" unless a number was sent.
  const std::string rnid = mc::NumberOr(args, "rnid", "0");
  if (!mc::ActionSignMatches(args, key, rnid)) return mc::InvalidSignReply(args, false);
  // The answer of a submission is final: a query only confirms it.
  if (action == "verifiedquery") return "0";
  return Submit(args, key, rnid);
}

}  // namespace mysubmailverifi
