// The status task's settling of a resold renewal whose request did not
// book it: what the open record written before the upstream panel was
// asked still says.
#include "baselib/mysql/mysql.h"
#include "web/ZD/claims.h"
#include "web/rService/open_records.h"
#include "web/rService/renew_parts.h"

namespace rService {
namespace {

renew::RenewRequest RequestOf(const nlohmann::json& value) {
  const nlohmann::json& m = value.is_object() && value.contains("request") ? value["request"] : nlohmann::json();
  renew::RenewRequest q;
  q.agent = open::Text(m, "agent").empty() ? "0" : open::Text(m, "agent");
  q.serviceId = open::Text(m, "serviceId");
  q.cycle = open::Text(m, "cycle");
  q.couponCode = open::Text(m, "couponCode");
  q.actingUser = open::Text(m, "actingUser");
  q.isAdmin = open::Text(m, "isAdmin") == "1";
  q.isReseller = open::Text(m, "isReseller") == "1";
  return q;
}

// Ends the record after the operator was told: "" or the database's error.
std::string EndForTheOperator(const std::string& recordId, const std::string& ownerId, const std::string& serviceId,
                              const std::string& remark) {
  const std::string logged = open::NoteForTheOperator("renewal", ownerId, serviceId, remark);
  if (!logged.empty()) return logged;
  const std::string claimed = open::Claim(recordId);
  return claimed == open::kSettled ? "" : claimed;
}

}  // namespace

std::string SettleOpenRenewal(Writer& w, Req& r, const baselib::mysql::Row& row) {
  const std::string& serviceId = row.at("sid");
  const std::string& ownerId = row.at("userid");
  // A renewal request of the service still running holds the claim.
  ZD::CacheFlag claim = ZD::ClaimCacheFlag(renew::RunClaimKey(serviceId));
  if (!claim) return "";
  const nlohmann::json value = nlohmann::json::parse(row.at("value"), nullptr, false);
  const renew::RenewRequest q = RequestOf(value);
  if (open::Text(value, "upstreamDone") != "1") {
    // The request ended before the upstream panel's answer was learnt;
    // asking again could renew (and charge this panel) twice, so the
    // operator looks at the upstream service.
    return EndForTheOperator(row.at("id"), ownerId, serviceId,
                             "Renewal of service [" + serviceId + "] by " + q.cycle +
                                 " period(s): not known whether the upstream panel renewed it; not booked here, "
                                 "check the upstream service");
  }
  const renew::Prepared p = renew::Prepare(w, r, q, false);
  std::string refused = p.refusal;
  if (refused.empty()) refused = renew::BookFromQuote(w, r, q, p, open::Text(value, "quote"), row.at("id"));
  if (refused.empty()) {
    renew::SendRenewReport(w, r, serviceId, ownerId, q.cycle, p.unit);
    return "";
  }
  if (refused == open::kSettled) return "";
  if (baselib::mysql::IsDatabaseFailure(refused)) return refused.substr(3);
  baselib::mysql::Row service = p.service;
  if (service.empty()) service = {{"id", serviceId}};
  renew::NoteUpstreamRenewalLeft(ownerId, service, q.cycle, refused);
  const std::string claimed = open::Claim(row.at("id"));
  return claimed == open::kSettled ? "" : claimed;
}

}  // namespace rService
