#include "modules/Payssion/payssion.h"

#include "baselib/common/text_basics.h"
#include "baselib/encryption/encryption.h"
#include "baselib/network/http_client.h"
#include "modules/Payssion/payssion_sign.h"

namespace payssion {
namespace {

using modules::common::Args;
using modules::common::Get;
using modules::common::HostAddress;
using modules::common::JsonMember;
using Fields = std::map<std::string, std::string>;

constexpr char kContinuePage[] =
    "<script type=\"text/javascript\"> alert('请继续购买/ Please continue to buy');window.opener= null;"
    "window.open('','_self'); window.close();</script>";

// The gateway's payment page: the settings' gateway (a base address over
// http or https) or the real gateway.
std::string PaymentPage(const std::string& settings) {
  std::string base = JsonMember(settings, "gateway");
  if (!base.starts_with("https://") && !base.starts_with("http://")) base = kDefaultGateway;
  while (base.ends_with("/")) base.pop_back();
  return base + "/payment/create.html";
}

std::string Currency(const std::string& settings) {
  return JsonMember(settings, "currency") == "USD" ? "USD" : "CNY";
}

std::string Field(const Fields& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

// The reseller pair a booking names: the request's resellerMode and
// resellerID (each "0" unless a number), but only when the signed order_id
// begins with the same pair. notify_sig covers no other member, so a pair
// added to a genuine notification on its way would otherwise make another
// user pay for the top-up.
void SignedResellerPair(const Args& args, const std::string& orderId, modules::common::CompleteNotice& notice) {
  const std::string mode = modules::common::NumberOr(args, "resellerMode", "0");
  const std::string id = modules::common::NumberOr(args, "resellerID", "0");
  auto pieces = baselib::common::SplitText(orderId, '_');
  if (pieces.size() > 3 && pieces[0] == mode && pieces[1] == id) {
    notice.resellerMode = mode;
    notice.resellerID = id;
  }
}

}  // namespace

std::string GetUrl(const Args& args, const std::string& key, const HostAddress& host) {
  if (!modules::common::PaymentRequestSignMatches(args, key)) return modules::common::InvalidSignReply(args, true);
  const modules::common::PaymentIds ids = modules::common::PaymentDefaults(args);
  const std::string moduleUrl = modules::common::Scheme(args) + Get(args, "zerdak_domain") + Get(args, "zerdak_requesturi");
  const std::string settings =
      modules::common::GetPayParameter(key, ids.pmid, moduleUrl, ids.resellerMode, ids.resellerID, host);
  if (settings.size() > 2 && settings.starts_with("-1|")) return settings;

  const std::string apiKey = JsonMember(settings, "api_key");
  const std::string secretKey = JsonMember(settings, "secret_key");
  const std::string pmId = JsonMember(settings, "pm_id");
  const std::string currency = Currency(settings);
  const std::string reference = modules::common::OrderReference(ids);
  const std::string orderId = modules::common::TypedOrderReference(reference, JsonMember(settings, "paytype"));

  // The values are escaped so that the gateway reads back exactly what was
  // signed (an api_key holding "&" or an amount "+5" would otherwise change
  // meaning); the ones the gateway expects are letters and digits, which
  // escaping leaves as they are.
  using baselib::network::QueryEscape;
  const std::string address =
      PaymentPage(settings) + "?api_key=" + QueryEscape(apiKey) + "&pm_id=" + QueryEscape(pmId) +
      "&amount=" + QueryEscape(ids.amount) + "&currency=" + currency + "&description=Online payment&order_id=" +
      QueryEscape(orderId) + "&api_sig=" + ApiSig(apiKey, pmId, ids.amount, currency, orderId, secretKey);
  return "0|" + reference + "|" + address;
}

std::string GetPayResultAsync(const Args& args, const std::string& key, const HostAddress& host) {
  auto fields = modules::common::GatewayFields(args);
  if (!fields || fields->empty() || Field(*fields, "state") != "completed") return "";

  const std::string amount = Field(*fields, "amount");
  const std::string orderId = Field(*fields, "order_id");
  const std::string pmId = Field(*fields, "pm_id");
  const std::string transactionId = Field(*fields, "transaction_id");
  auto ids = modules::common::ParseOrderReference(orderId);
  if (orderId.empty() || !ids) return "";

  const std::string settings = modules::common::GetModuleParameter(key, ids->pmid, ids->orderid, host);
  if (settings.size() > 2 && settings.starts_with("-1|")) return settings;
  if (settings.empty()) return "";

  // Only the gateway and the merchant know the secret key: a notification
  // the gateway did not sign for this merchant books nothing. (Without a
  // secret key anyone could make the signature.) That the amount is the
  // one the order asked for is the panel's check at complete.
  const std::string secretKey = JsonMember(settings, "secret_key");
  const std::string expected = NotifySig(JsonMember(settings, "api_key"), pmId, amount, Field(*fields, "currency"),
                                         orderId, Field(*fields, "state"), secretKey);
  if (secretKey.empty() || !baselib::encryption::ConstantTimeEquals(Field(*fields, "notify_sig"), expected)) return "";

  modules::common::CompleteNotice notice;
  notice.pmid = ids->pmid;
  notice.orderid = ids->orderid;
  SignedResellerPair(args, orderId, notice);
  notice.description = pmId + ":充值[" + amount + "],交易号:" + transactionId;
  notice.amount = amount;
  auto done = modules::common::Complete(key, notice, host);
  if (!done.error.empty()) return "-1|Notification warehousing Error:" + done.error;
  return done.body.starts_with("0") ? "0" : done.body;
}

std::string Action(const Args& args) {
  const std::string& key = modules::common::InstallationKey();
  const HostAddress host = {modules::common::SelfAddress(), Get(args, "zerdak_domain")};
  const std::string action = Get(args, "action");
  if (action == "get_url") return GetUrl(args, key, host);
  if (modules::common::IsConfigPage(modules::common::ModuleKind::Payment, action)) {
    return modules::common::ConfigPage(modules::common::ModuleKind::Payment, kModuleName, args, key);
  }
  if (Get(args, "gaction") == "showpaytype") return "";
  if (Get(args, "zerdak_method") == "post") return GetPayResultAsync(args, key, host);
  return kContinuePage;
}

}  // namespace payssion
