/*
 * Reads a module's request map into the values, references and signature verdicts that the module
 * acts on. Lookups go through Get, so an absent member counts as "", in a signature base too. The
 * signature checks read the raw map, while PaymentDefaults puts its fallbacks into a separate
 * PaymentIds and leaves the map as it was. Those ids feed OrderReference, and ParseOrderReference
 * takes the same layout apart when a gateway sends it back.
 */
#include "modules/common/request_frame.h"

#include "baselib/common/patterns.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/encryption/encryption.h"
#include "baselib/http/url_encoding.h"

namespace modules::common {

std::string Get(const Args& args, const std::string& key) {
  auto it = args.find(key);
  return it == args.end() ? std::string() : it->second;
}

std::string Scheme(const Args& args) { return Get(args, "zerdak_ssl") == "1" ? "https://" : "http://"; }

std::string NumberOr(const Args& args, const std::string& key, const std::string& fallback) {
  std::string value = Get(args, key);
  return baselib::common::IsNum(value) ? value : fallback;
}

PaymentIds PaymentDefaults(const Args& args) {
  PaymentIds ids;
  ids.orderid = NumberOr(args, "orderid", "");
  // The "" fallback marks a value that failed the number test, so the clock and the random digits
  // are used only when needed.
  if (ids.orderid.empty()) ids.orderid = baselib::common::Get_time_yymmddhhssmm();
  ids.pmid = NumberOr(args, "pmid", "");
  if (ids.pmid.empty()) ids.pmid = baselib::common::GetRandomInt(12);
  ids.amount = NumberOr(args, "amount", "-1");
  ids.resellerMode = NumberOr(args, "resellerMode", "0");
  ids.resellerID = NumberOr(args, "resellerID", "0");
  return ids;
}

std::string OrderReference(const PaymentIds& ids) {
  return ids.resellerMode + "_" + ids.resellerID + "_" + ids.pmid + "_" + ids.orderid;
}

std::string TypedOrderReference(const std::string& reference, const std::string& paytype) {
  return reference + "_" + (baselib::common::IsNum(paytype) ? paytype : std::string("0"));
}

std::optional<ReferenceIds> ParseOrderReference(const std::string& reference) {
  auto pieces = baselib::common::SplitText(reference, '_');
  if (pieces.size() <= 3) return std::nullopt;
  // "0_0_12_34" gives pmid 12 and orderid 34; "0_0_12_34_2", with a paytype added, gives the same,
  // since pieces after the fourth are ignored.
  return ReferenceIds{pieces[2], pieces[3]};
}

bool PaymentRequestSignMatches(const Args& args, const std::string& key) {
  // InstallationKey() is empty when app.conf could not be read; without this test a sign computed
  // with no key would then match.
  if (key.empty()) return false;
  const std::string want =
      baselib::encryption::Md5_default(Get(args, "orderid") + Get(args, "amount") + key + Get(args, "pmid"));
  return baselib::encryption::ConstantTimeEquals(Get(args, "sign"), want);
}

bool ActionSignMatches(const Args& args, const std::string& key, const std::string& id) {
  if (key.empty()) return false;
  const std::string want = baselib::encryption::Md5_default(Get(args, "action") + Get(args, "subaction") + key + id);
  return baselib::encryption::ConstantTimeEquals(Get(args, "sign"), want);
}

std::optional<std::map<std::string, std::string>> GatewayFields(const Args& args) {
  baselib::http::Values values;
  baselib::http::DecodeUrlEncoded(Get(args, "zerdak_bodyContent"), values);
  std::map<std::string, std::string> fields;
  for (const auto& [name, list] : values) {
    if (list.size() != 1) return std::nullopt;
    fields[name] = list.front();
  }
  return fields;
}

std::string InvalidSignReply(const Args& args, bool payment) {
  // The pmid is echoed only when it is a number: this reply goes back to
  // whoever posted to the public payment endpoint.
  return "-1|Invalid sign|" + (payment ? NumberOr(args, "pmid", "") : std::string("0"));
}

}  // namespace modules::common
