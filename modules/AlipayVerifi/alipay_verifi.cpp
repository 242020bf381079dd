/*
 * Serves the submission and the later query of a face certification, each worked out from its own
 * arguments with no state kept here between them. Both check the request's signature before they
 * fill a client from the settings. Submit fetches those settings from the panel and opens a
 * certification, while Query finds them in the request and asks after a certify_id. Failures
 * travel as reply texts that are passed straight back.
 */
#include "modules/AlipayVerifi/alipay_verifi.h"

#include "baselib/common/time_forms.h"
#include "modules/AlipayVerifi/certify_open.h"

namespace alipayverifi {

using modules::common::Args;
using modules::common::Get;
using modules::common::ModuleKind;

namespace {

// The ids after their defaults.
struct Ids {
  std::string rnid, resellerMode, resellerID;
};

Ids IdsOf(const Args& args) {
  return {modules::common::NumberOr(args, "rnid", "0"), modules::common::NumberOr(args, "resellerMode", "0"),
          modules::common::NumberOr(args, "resellerID", "0")};
}

// A client filled from the module's settings: the app id, the gateway and
// both keys. Returns the failure reply, "" when the client is ready.
std::string FillClient(alipay::AlipayService& client, const std::string& settings) {
  client.SetAppId(modules::common::JsonMember(settings, "appid"));
  client.SetCharset("utf-8");
  client.SetGateway(alipay::GatewayFromSetting(modules::common::JsonMember(settings, "gateway")));
  // Both key setters return an error text, empty on success. The private key is read first, so
  // when both keys are bad only its error is reported.
  if (std::string e = client.SetRsaPrivateKey(modules::common::JsonMember(settings, "private_key")); !e.empty()) {
    return "-1|read PrivateKey error:" + e;
  }
  if (std::string e = client.SetAlipayPublicKey(modules::common::JsonMember(settings, "public_key")); !e.empty()) {
    return "-1|read PublicKey error:" + e;
  }
  return "";
}

std::string Submit(const Args& args) {
  const Ids ids = IdsOf(args);
  const std::string scheme = modules::common::Scheme(args);
  // The parts are joined without separators: resellerMode 0, resellerID 0, rnid 12 and a timestamp
  // of 1700000000 give "REALNAME00121700000000".
  const std::string reference = "REALNAME" + ids.resellerMode + ids.resellerID + ids.rnid +
                                std::to_string(baselib::common::Get_timestamp());
  const std::string& key = modules::common::InstallationKey();
  // Checked before the settings are fetched, so a request with a wrong signature leads to no
  // settings call and no certification at the gateway.
  if (!modules::common::ActionSignMatches(args, key, ids.rnid)) return modules::common::InvalidSignReply(args, false);

  const std::string domain = Get(args, "zerdak_domain");
  std::string settings = modules::common::GetVerifiParameter(
      key, ids.rnid, scheme + domain + Get(args, "zerdak_requesturi"), ids.resellerMode, ids.resellerID,
      modules::common::HostAddress{modules::common::SelfAddress(), domain});
  // A failure comes back in place of the settings, so it has to be caught before FillClient looks
  // for members in the text.
  if (settings.starts_with("-1|")) return settings;

  alipay::AlipayService client;
  if (std::string refusal = FillClient(client, settings); !refusal.empty()) return refusal;
  // DoPay takes nothing but the client, so the reference, the person and the merchant settings
  // must all be stored in it first.
  client.Outer_order_no(reference);
  client.Identity_param(IdentityParam(Get(args, "realname"), Get(args, "idcard"), Get(args, "phone")));
  client.Merchant_config(kMerchantConfig);
  return DoPay(client);
}

std::string Query(const Args& args) {
  const Ids ids = IdsOf(args);
  if (!modules::common::ActionSignMatches(args, modules::common::InstallationKey(), ids.rnid)) {
    return modules::common::InvalidSignReply(args, false);
  }
  // The panel hands the settings over with the query: no callback.
  alipay::AlipayService client;
  if (std::string refusal = FillClient(client, Get(args, "moduleConfig")); !refusal.empty()) return refusal;
  // Check_DoPay takes no arguments, so the id to ask after has to be in the client before the
  // call.
  client.Certify_id(Get(args, "certify_id"));
  auto answer = client.Check_DoPay();
  if (!answer.error.empty()) return "-1|" + answer.error;
  // Check_DoPay makes no request when it cannot sign, and says so in its body.
  if (answer.status == 0) return answer.body;
  return QueryReply(answer.body);
}

}  // namespace

std::string Action(const Args& args) {
  const std::string action = Get(args, "action");
  if (action == "verifiedsubmit") return Submit(args);
  if (action == "verifiedquery") return Query(args);
  if (modules::common::IsConfigPage(ModuleKind::Certification, action)) {
    return modules::common::ConfigPage(ModuleKind::Certification, kModuleName, args,
                                       modules::common::InstallationKey());
  }
  return "-1|The variable is empty";
}

}  // namespace alipayverifi
