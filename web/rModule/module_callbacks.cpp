/*
 * Answers a module program's callback by finding the record its ids point to, hashing those ids
 * with that record's signing key and comparing the result with the sent sign. ActionProcess works
 * in a fixed order: caller, method and type checks, ids, record, settings, then the signature that
 * the action calls for. Settings are written only after a matching sign. A completed payment is
 * handed to BookCompletedPayment, whose reply text goes back unchanged.
 */
#include "web/rModule/module_callbacks.h"

#include <string>

#include "baselib/common/log.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/encryption/encryption.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/ip_address.h"
#include "web/ZD/trusted_caller.h"
#include "web/rModule/bridge_steps.h"
#include "web/rModule/module_address.h"
#include "web/rModule/payment_booking.h"

namespace rModule {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;

// A record id or order number of the form: the sanitised value when the raw
// one is a number, else "0".
std::string IdField(const Request& r, const char* name) {
  std::string id = NumericId(r.FormValue(name));
  return id == "0" ? id : baselib::common::ConvertString(id);
}

// A reseller's own gateway settings replace the module's.
std::string ResellerSettings(const std::string& resellerID) {
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT value FROM resellers WHERE userid=? AND type=5 AND name='pmid' ORDER BY id LIMIT 1", {resellerID});
  // A failed read is only logged; the caller then gets an empty text, the same as for a reseller
  // with no such row.
  if (!rs.error.empty()) baselib::common::Log("module callback: reseller settings not read: ", rs.error);
  return rs.rows.empty() ? "" : rs.rows.front()["value"];
}

// The module's address up to and including its last "/": the base that a
// module signs its settings request over.
std::string SignatureBase(const std::string& value, const Request& r) {
  std::string address = ModuleAddress(value, r);
  return address.substr(0, address.rfind('/') + 1);
}

bool SignMatches(const std::string& sign, const std::string& signedText) {
  return baselib::encryption::ConstantTimeEquals(sign, baselib::encryption::Md5_default(signedText));
}

bool IsCallbackType(const std::string& type) {
  return type == "payment" || type == "sms" || type == "realname" || type == "certification";
}

}  // namespace

void ActionProcess(ResponseWriter& w, Request& r) {
  if (!ZD::IsTrustedCaller(r)) {
    baselib::common::Log("module callback refused from ", baselib::network::PeerHost(r.remoteAddr));
    w.SetStatus(403);
    w.Write("-1|Forbidden");
    return;
  }
  if (r.method != "GET" && r.method != "POST") return;
  if (!IsCallbackType(r.FormValue("type"))) return;

  const std::string action = r.FormValue("action");
  const std::string pmid = IdField(r, "pmid");
  const std::string smsid = IdField(r, "smsid");
  const std::string rnid = IdField(r, "rnid");
  const std::string orderid = IdField(r, "orderid");
  const std::string resellerID = IdField(r, "resellerID");
  const bool resellerMode = IdField(r, "resellerMode") == "1";
  const std::string sign = r.FormValue("sign");

  // Which record is meant follows from the ids, not from `type`. A payment
  // module serves the main site with status 1 or 2, reseller mode with 1 or 3.
  const bool payment = smsid == "0" && rnid == "0";
  // When both smsid and rnid are set, rnid wins: smsid 4 with rnid 9 reads record 9 as type 5.
  // pmid counts only when both are "0".
  ModuleRecord record = payment ? ReadModuleRecord(pmid, 1) : rnid == "0" ? ReadModuleRecord(smsid, 4)
                                                                          : ReadModuleRecord(rnid, 5);
  if (!record.error.empty()) baselib::common::Log("module callback: module record not read: ", record.error);
  if (payment && record.status != "1" && record.status != (resellerMode ? "3" : "2")) record = ModuleRecord();
  std::string settings = resellerMode ? ResellerSettings(resellerID) : record.config;
  // This ends "complete" too: without settings no payment is booked, and the sign is not looked
  // at.
  if (settings.empty()) {
    w.Write("-1|Module not found");
    return;
  }

  const std::string key = SigningKey(record.value);
  const std::string base = SignatureBase(record.value, r);

  if (!payment) {
    if (action != "get_parameter") return;
    // The id that chose the record is also the one that is signed, so the two choices have to stay
    // in step.
    const std::string& id = rnid == "0" ? smsid : rnid;
    w.Write(SignMatches(sign, id + key + base) ? settings : "-1|Invalid sign|S1");
    return;
  }

  if (action == "get_parameter") {
    w.Write(SignMatches(sign, pmid + key + base) ? settings : "-1|Invalid sign|S1");
  } else if (action == "get_module_parameter") {
    w.Write(SignMatches(sign, pmid + orderid + key) ? settings : "-1|Invalid sign|S2");
  } else if (action == "complete") {
    // The order of the parts matters: orderid 12 and pmid 5 hash "125" + key here, but "512" + key
    // for get_module_parameter.
    if (!SignMatches(sign, orderid + pmid + key)) {
      w.Write("-1|Invalid sign|S1");
      return;
    }
    PaymentNotice notice;
    notice.orderid = orderid;
    notice.description = baselib::common::CheckRune(baselib::common::ConvertString(r.FormValue("description")), 255);
    // Passed on as raw text; BookCompletedPayment parses it and compares it with the order's
    // amount in cents.
    notice.paidAmount = r.FormValue("amount");
    w.Write(BookCompletedPayment(notice));
  }
}

}  // namespace rModule
