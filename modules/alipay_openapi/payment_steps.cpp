#include "modules/alipay_openapi/payment_steps.h"

#include "baselib/common/number_readers.h"

namespace alipay {

using modules::common::Args;
using modules::common::Get;

namespace {

// The trade states that mean the payer has paid.
bool IsPaidTradeStatus(const std::string& status) { return status == "TRADE_SUCCESS" || status == "TRADE_FINISHED"; }

modules::common::HostAddress HostOf(const Args& args) {
  return {modules::common::SelfAddress(), Get(args, "zerdak_domain")};
}

}  // namespace

TopUp PrepareTopUp(const Args& args, const std::string& moduleName, const std::string& subjectPrefix,
                   bool withReturnUrl) {
  TopUp t;
  const std::string& key = modules::common::InstallationKey();
  if (!modules::common::PaymentRequestSignMatches(args, key)) {
    t.reply = modules::common::InvalidSignReply(args, true);
    return t;
  }
  t.ids = modules::common::PaymentDefaults(args);
  const std::string scheme = modules::common::Scheme(args);
  const std::string domain = Get(args, "zerdak_domain");
  std::string settings =
      modules::common::GetPayParameter(key, t.ids.pmid, scheme + domain + Get(args, "zerdak_requesturi"),
                                       t.ids.resellerMode, t.ids.resellerID, HostOf(args));
  if (settings.starts_with("-1|")) {
    t.reply = settings;
    return t;
  }
  const std::string endpoint = scheme + domain + "/modules/payment/" + moduleName + "/mapi.go";
  t.client.SetAppId(modules::common::JsonMember(settings, "appid"));
  t.client.SetNotifyUrl(endpoint);
  if (withReturnUrl) t.client.SetReturnUrl(endpoint);
  t.client.SetCharset("utf-8");
  t.client.SetGateway(GatewayFromSetting(modules::common::JsonMember(settings, "gateway")));
  if (std::string e = t.client.SetRsaPrivateKey(modules::common::JsonMember(settings, "private_key")); !e.empty()) {
    t.reply = "-1|read PrivateKey error:" + e;
    return t;
  }
  if (std::string e = t.client.SetAlipayPublicKey(modules::common::JsonMember(settings, "public_key")); !e.empty()) {
    t.reply = "-1|read PublicKey error:" + e;
    return t;
  }
  // The amount as received: the bridge signed it so, and the payer sees it
  // in the subject; the gateway gets it as a number with two decimals.
  const std::string amount = Get(args, "amount");
  t.reference = modules::common::OrderReference(t.ids);
  t.client.SetTotalFee(baselib::common::StringToFloat64(amount));
  t.client.SetOutTradeNo(t.reference);
  t.client.SetOrderName(subjectPrefix + amount + "]");
  return t;
}

std::string BookNotification(const Args& args, const std::string& description) {
  if (!IsPaidTradeStatus(Get(args, "trade_status"))) return "";
  // The notification as the gateway signed it: the posted fields, decoded
  // (a field named twice is no notification the signature could cover). The
  // order is read from the decoded reference, so that what is booked is
  // what the signature covers.
  auto fields = modules::common::GatewayFields(args);
  if (!fields) return "return=fail";
  const Params& notification = *fields;
  auto found = notification.find("out_trade_no");
  auto ids = modules::common::ParseOrderReference(found == notification.end() ? "" : found->second);
  if (!ids) return "";

  const std::string& key = modules::common::InstallationKey();
  const auto host = HostOf(args);
  std::string settings = modules::common::GetModuleParameter(key, ids->pmid, ids->orderid, host);
  if (settings.starts_with("-1|get_module_parameter Error:")) return settings;
  if (settings.empty() || settings.starts_with("-1|")) return "";

  AlipayService client;
  client.SetCharset("utf-8");
  if (!client.SetAlipayPublicKey(modules::common::JsonMember(settings, "public_key")).empty()) return "return=fail";
  if (!client.VerifySign(notification).ok) return "return=fail";
  // A genuine notification of the gateway for another merchant's app is
  // not a payment to this one.
  const std::string appId = modules::common::JsonMember(settings, "appid");
  auto notifiedApp = notification.find("app_id");
  if (appId.empty() || notifiedApp == notification.end() || notifiedApp->second != appId) return "return=fail";

  modules::common::CompleteNotice notice;
  notice.pmid = ids->pmid;
  notice.orderid = ids->orderid;
  notice.resellerMode = modules::common::NumberOr(args, "resellerMode", "0");
  notice.resellerID = modules::common::NumberOr(args, "resellerID", "0");
  notice.description = description;
  auto paid = notification.find("total_amount");
  notice.amount = paid == notification.end() ? "" : paid->second;
  auto booked = modules::common::Complete(key, notice, host);
  return booked.error.empty() && booked.body.starts_with("0") ? "return=success" : "";
}

}  // namespace alipay
