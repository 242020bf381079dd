#pragma once
// The parts of a request that every module program reads the same way: the
// scheme, the defaults of the ids, the order references of the payment
// modules and the check of the bridge's signature.
#include <map>
#include <optional>
#include <string>

namespace modules::common {

using Args = std::map<std::string, std::string>;

// The member's value, "" when absent.
std::string Get(const Args& args, const std::string& key);

// "https://" when zerdak_ssl is exactly "1", else "http://": the scheme of
// every address the module builds (its notify address, the signature base).
std::string Scheme(const Args& args);

// The member when it passes the number test (baselib IsNum), else fallback.
std::string NumberOr(const Args& args, const std::string& key, const std::string& fallback);

// The members a payment module works with, after their defaults: orderid
// the 14-digit local time, pmid 12 random digits, amount "-1",
// resellerMode and resellerID "0", each when the received value fails the
// number test.
struct PaymentIds {
  std::string orderid, pmid, amount, resellerMode, resellerID;
};
PaymentIds PaymentDefaults(const Args& args);

// resellerMode, resellerID, pmid and orderid joined by "_".
std::string OrderReference(const PaymentIds& ids);
// The reference, "_" and paytype (or "0" when paytype fails the number test).
std::string TypedOrderReference(const std::string& reference, const std::string& paytype);

// The pmid and orderid of a reference a gateway echoes back: the third and
// fourth "_"-separated pieces; nullopt unless there are more than three.
struct ReferenceIds {
  std::string pmid, orderid;
};
std::optional<ReferenceIds> ParseOrderReference(const std::string& reference);

// The bridge's signature on a payment request (get_url): MD5 of orderid +
// amount + K + pmid, each as received. Compared in constant time; an empty
// key never matches.
bool PaymentRequestSignMatches(const Args& args, const std::string& key);
// The bridge's signature on any other action (send, verifiedsubmit, the
// configuration pages): MD5 of action + subaction + K + id.
bool ActionSignMatches(const Args& args, const std::string& key, const std::string& id);

// The fields a gateway posted to the payment endpoint, decoded from the raw
// body (zerdak_bodyContent); nullopt when a name comes twice, since a
// signature over the fields could not say which value it covers.
std::optional<std::map<std::string, std::string>> GatewayFields(const Args& args);

// The refusal of a request without the bridge's signature: a payment module
// names the pmid as received when it is a number ("-1|Invalid sign|" +
// pmid), the others "0".
std::string InvalidSignReply(const Args& args, bool payment);

}  // namespace modules::common
