/*
 * Turns a top-up into an order at the gateway, and the gateway's later notification into a booking
 * at the panel. Action picks the path: GetUrl checks the panel's signature, loads the settings,
 * posts the hashed order and replies with the QR code's address. GetPayResultAsync goes the other
 * way, from the order reference in the notification to the settings, then through the hash and
 * nonce checks to the panel's complete callback. No order is stored between the two calls; the
 * notification has to bring back the reference and the nonce.
 */
#include "modules/XunHuPay/xunhupay.h"

#include "baselib/common/random_texts.h"
#include "baselib/common/time_forms.h"
#include "baselib/encryption/encryption.h"
#include "modules/XunHuPay/xunhupay_sign.h"

namespace xunhupay {
namespace {

using modules::common::Args;
using modules::common::Get;
using modules::common::HostAddress;
using modules::common::JsonMember;

constexpr char kEndpointPath[] = "/modules/payment/XunHuPay/mapi.go";
constexpr char kCloseWindowPage[] = "<script type=\"text/javascript\">window.opener= null;window.close();</script>";
constexpr char kKeyCheckFailed[] = "-1|秘钥验证失败";
// How long the gateway may take to answer a payment order.
constexpr int kGatewaySeconds = 15;

// The gateway's payment order address: the settings' gateway (a base
// address over http or https) or the real gateway.
std::string GatewayUrl(const std::string& settings) {
  // An empty setting also fails the scheme test and so gets the default. Trailing slashes are
  // dropped because the path added below starts with one.
  std::string base = JsonMember(settings, "gateway");
  if (!base.starts_with("https://") && !base.starts_with("http://")) base = kDefaultGateway;
  while (base.ends_with("/")) base.pop_back();
  return base + "/payment/do.html";
}

// An absent field reads as empty text, so callers treat missing and empty alike.
std::string Field(const Fields& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace

std::string GetUrl(const Args& args, const std::string& key, const HostAddress& host) {
  // Nothing is fetched or sent before this check: the settings lookup and the gateway order below
  // both act on the values of the request.
  if (!modules::common::PaymentRequestSignMatches(args, key)) return modules::common::InvalidSignReply(args, true);
  const modules::common::PaymentIds ids = modules::common::PaymentDefaults(args);
  const std::string scheme = modules::common::Scheme(args);
  const std::string domain = Get(args, "zerdak_domain");

  const std::string settings = modules::common::GetPayParameter(
      key, ids.pmid, scheme + domain + Get(args, "zerdak_requesturi"), ids.resellerMode, ids.resellerID, host);
  if (settings.size() > 2 && settings.starts_with("-1|")) return settings;

  const std::string appid = JsonMember(settings, "appid");
  const std::string appsecret = JsonMember(settings, "appsecret");
  // Two forms of the reference are in use: the gateway gets the typed one, while the reply to the
  // panel carries the plain one.
  const std::string reference = modules::common::OrderReference(ids);
  const std::string typedReference =
      modules::common::TypedOrderReference(reference, JsonMember(settings, "paytype"));

  // One address serves both as notify_url and return_url. Action tells the two visits apart by the
  // request method: a post is read as a notification, anything else gets the closing page.
  const std::string notifyUrl = scheme + domain + kEndpointPath;
  // The nonce is made over the typed reference because that is what is sent as trade_order_id; the
  // notification check recomputes it from the trade_order_id it receives, so the two must stay the
  // same text.
  Fields order = {{"version", "1.1"},
                  {"trade_order_id", typedReference},
                  {"total_fee", ids.amount},
                  {"title", "在线充值"},
                  {"time", baselib::common::ConverSqlTime()},
                  {"notify_url", notifyUrl},
                  {"return_url", notifyUrl},
                  {"nonce_str", NonceFor(appid, baselib::common::GetRandomString(12), typedReference)},
                  {"type", "WAP"}};
  // The hash covers the order as it stands here, so any other member has to be added above this
  // line. Sign puts appid into its own copy only, which is why it is set again for the posted
  // form.
  order["hash"] = Sign(appid, appsecret, order);
  order["appid"] = appid;

  auto answer = modules::common::ModulePostData(GatewayUrl(settings), order, kGatewaySeconds);
  if (!answer.error.empty()) return "-1|提交from错误：" + answer.error;
  // The QR code's address alone decides success; without it the gateway's own error code and
  // message go into the reply.
  const std::string qrcode = JsonMember(answer.body, "url_qrcode");
  if (!qrcode.empty()) return "0|" + reference + "|" + qrcode;
  return "-1|Loading Module Error:code=" + JsonMember(answer.body, "errcode") +
         ",msg=" + JsonMember(answer.body, "errmsg");
}

std::string GetPayResultAsync(const Args& args, const std::string& key, const HostAddress& host) {
  const std::string resellerMode = modules::common::NumberOr(args, "resellerMode", "0");
  const std::string resellerID = modules::common::NumberOr(args, "resellerID", "0");
  auto fields = modules::common::GatewayFields(args);
  // Unreadable fields or any status but "OD" end with an empty reply and no booking.
  if (!fields || Field(*fields, "status") != "OD") return "";

  const std::string totalFee = Field(*fields, "total_fee");
  const std::string tradeOrderId = Field(*fields, "trade_order_id");
  const std::string transactionId = Field(*fields, "transaction_id");
  const std::string nonce = Field(*fields, "nonce_str");
  // The reference must be parsed before the hash can be checked, since its pmid selects the
  // settings that hold the app secret. Until that check passes, the ids serve only to load those
  // settings.
  auto ids = modules::common::ParseOrderReference(tradeOrderId);
  if (tradeOrderId.empty() || !ids) return "";

  const std::string settings = modules::common::GetModuleParameter(key, ids->pmid, ids->orderid, host);
  // This test has to come first: the broader "-1|" test below would match the same text and turn
  // it into an empty reply.
  if (settings.starts_with("-1|get_module_parameter Error:")) return settings;
  if (settings.empty() || settings.starts_with("-1|")) return "";
  const std::string appid = JsonMember(settings, "appid");
  const std::string appsecret = JsonMember(settings, "appsecret");

  // Only the gateway knows the app secret: a notification it did not sign,
  // or signed for another merchant, books nothing. The nonce then ties it
  // to the payment order this module made.
  if (appsecret.empty() || Field(*fields, "appid") != appid ||
      !baselib::encryption::ConstantTimeEquals(Field(*fields, "hash"), NotificationHash(*fields, appsecret))) {
    return kKeyCheckFailed;
  }
  // The random part is what stands before the first "_". For "k3_0a1b2c3d" it is "k3", and
  // NonceFor must then rebuild the whole nonce from it, the configured appid and the notified
  // order id. A nonce without "_" is refused.
  const size_t cut = nonce.find('_');
  const std::string random = cut == std::string::npos ? "" : nonce.substr(0, cut);
  if (cut == std::string::npos || NonceFor(appid, random, tradeOrderId) != random + "_" + nonce.substr(cut + 1)) {
    return kKeyCheckFailed;
  }

  modules::common::CompleteNotice notice;
  notice.pmid = ids->pmid;
  notice.orderid = ids->orderid;
  notice.resellerMode = resellerMode;
  notice.resellerID = resellerID;
  notice.description = "充值" + Field(*fields, "currency") + ",[" + totalFee + "],交易号:" + transactionId;
  notice.amount = totalFee;
  auto done = modules::common::Complete(key, notice, host);
  if (!done.error.empty()) return "-1|Notification warehousing Error:" + done.error;
  // The gateway is told "0" only when the panel's answer starts with "0"; any other answer gives
  // an empty reply.
  return done.body.starts_with("0") ? "0" : "";
}

std::string Action(const Args& args) {
  const std::string& key = modules::common::InstallationKey();
  const HostAddress host = {modules::common::SelfAddress(), Get(args, "zerdak_domain")};
  const std::string action = Get(args, "action");
  // The named actions are matched before the request method, so a posted get_url or configuration
  // page is never taken for a notification.
  if (action == "get_url") return GetUrl(args, key, host);
  if (modules::common::IsConfigPage(modules::common::ModuleKind::Payment, action)) {
    return modules::common::ConfigPage(modules::common::ModuleKind::Payment, kModuleName, args, key);
  }
  if (Get(args, "zerdak_method") == "post") return GetPayResultAsync(args, key, host);
  return kCloseWindowPage;
}

}  // namespace xunhupay
