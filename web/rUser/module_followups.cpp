// What follows a product module's reply on the client area's module road:
// messages it asks to send, its update of the service's record, and the
// upgrade, whose price the module quotes before it carries it out.
#include <set>

#include "baselib/common/log.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/json/json.h"
#include "web/ZD/claims.h"
#include "web/ZD/message_queue.h"
#include "web/rService/rservice.h"
#include "web/rService/service_rows.h"
#include "web/rUser/module_form_parts.h"

namespace rUser::moduleform {
namespace {

using baselib::common::ConvertString;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using baselib::json::GetValue;

std::string Col(const baselib::mysql::Row& row, const char* name) {
  auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}

// The request key and reply member of the quote step: a module that knows
// it answers the upgrade record it would carry out, marked with
// quoteOnly "1", and changes nothing yet.
constexpr const char* kQuoteOnly = "quoteOnly";

bool IsQuote(const std::string& reply) {
  auto [members, error] = baselib::json::Deserialize2(reply);
  return error.empty() && members[kQuoteOnly] == "1";
}

// "0|" + the module's quote with the member `charge` (the amount the
// upgrade would take now) in place of its quoteOnly mark.
std::string QuoteReply(const std::string& quote, const std::string& charge) {
  auto [members, error] = baselib::json::Deserialize2(quote);
  members.erase(kQuoteOnly);
  members["charge"] = charge;
  return "0|" + baselib::json::Serialize(members).bytes;
}

// An upgrade record the module reports carried out (not garbage, which
// says nothing of what it did).
bool IsRecord(const std::string& reply) {
  auto [members, error] = baselib::json::Deserialize2(reply);
  return error.empty() && !members["price"].empty() && !members["serviceName"].empty();
}

// The map Upgrade books from, for the module's record (or quote).
std::map<std::string, std::string> UpgradeMap(const Request& r, const Context& c, const std::string& record) {
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT status, ssid, ssname, asid FROM services WHERE id=? AND userid=?",
                                         {c.serviceId, c.target});
  const baselib::mysql::Row row = rs.rows.size() == 1 ? rs.rows.front() : baselib::mysql::Row{};
  return {{"isagentpd", c.isagentpd},
          {"agentpd", c.agentpd},
          {"serviceID", c.serviceId},
          {"userID", c.target},
          {"operatorID", c.own},
          {"couponCode", ConvertString(r.FormValue("couponcode"))},
          {"productData", c.productData},
          {"productConfig", c.productConfig},
          {"serviceData", c.serviceData},
          {"serviceConfig", record},
          {"serviceStatus", Col(row, "status")},
          {"ssid", Col(row, "ssid")},
          {"ssname", Col(row, "ssname")},
          {"asid", Col(row, "asid")}};
}

void QueueSms(const Request& r, const Context& c) {
  const std::string content = ConvertString(r.FormValue("content"));
  if (content.empty() || GetValue(Col(c.user, "config"), "mobile_verified") != "1") return;
  // A message that cannot be queued is dropped; the module's reply stands.
  ZD::SendMessages(false, c.target, c.serviceId, "SMS Sender", content, Col(c.user, "phone"), "105", "", "0");
}

void QueueMail(const Context& c, const std::string& reply) {
  const std::string subject = ConvertString(GetValue(reply, "subject"));
  const std::string body = ConvertString(GetValue(reply, "body"));
  if (subject.empty() || body.empty() || GetValue(Col(c.user, "config"), "mail_verified") != "1") return;
  ZD::SendMessages(false, c.target, c.serviceId, subject, body, Col(c.user, "email"), "7",
                   ConvertString(GetValue(reply, "sendername")), "1");
}

// The service's name, configuration and addresses as the module reports
// them; "" when stored (or nothing to store), else the database's error.
std::string UpdateServiceData(const Context& c, const std::string& reply) {
  std::vector<std::pair<std::string, std::string>> changes;
  if (std::string name = ConvertString(GetValue(reply, "serviceName")); !name.empty()) {
    changes.emplace_back("name", baselib::common::CheckRune(name, 255));
  }
  if (reply.size() >= 2 && reply.front() == '{' && reply.back() == '}') {
    changes.emplace_back("config", reply);
    if (std::string ssip = ConvertString(GetValue(reply, "ssip")); !ssip.empty()) {
      changes.emplace_back("ssip", ssip);
      changes.emplace_back("ssips", ConvertString(GetValue(reply, "ssips")));
    }
  }
  if (changes.empty()) return "";
  std::string sql = "UPDATE services SET ";
  baselib::mysql::Params params;
  for (size_t i = 0; i < changes.size(); ++i) {
    sql += (i ? ", " : "") + changes[i].first + "=?";
    params.push_back(changes[i].second);
  }
  sql += " WHERE id=? AND userid=?";
  params.push_back(c.serviceId);
  params.push_back(c.target);
  return baselib::mysql::ExecuteSql(sql, params);
}

}  // namespace

bool NeedsPost(const std::string& action) {
  static const std::set<std::string> actions = {"upgrade_service", "update_service_data", "send_sms", "send_email"};
  return actions.count(action) > 0;
}

std::string FollowUp(ResponseWriter&, Request& r, const Context& c, const std::string& reply, bool& failed) {
  failed = false;
  if (c.action == "send_sms") {
    QueueSms(r, c);
  } else if (c.action == "send_email") {
    QueueMail(c, reply);
  } else if (c.action == "update_service_data") {
    if (std::string error = UpdateServiceData(c, reply); !error.empty()) {
      failed = true;
      return "-1|" + error;
    }
    return c.agent == "0" ? "0" : reply;
  }
  return reply;
}

std::string RunUpgrade(ResponseWriter& w, Request& r, const Context& c) {
  // One upgrade of a service at a time: a second one would ask the module
  // while the first is being carried out and booked. The status task takes
  // the same claim before it settles a hold.
  ZD::CacheFlag claim;
  if (c.serviceId != "0") {
    claim = ZD::ClaimCacheFlag(rService::UpgradeClaimKey(c.serviceId));
    if (!claim) return "-1|Service[#" + c.serviceId + "] is being upgraded, please try again later";
  }
  rModule::ModuleMap ask = c.map;
  ask[kQuoteOnly] = "1";
  std::string reply = rModule::Action(w, r, "getModuleResponse", ask);
  if (reply.starts_with("-1|")) return reply;
  if (IsQuote(reply)) {
    auto quoted = UpgradeMap(r, c, reply);
    // A page asking for the price only: the amount the upgrade would take
    // now, with the module's quote; nothing is carried out or booked.
    if (r.FormValue(kQuoteOnly) == "1") {
      std::string charge;
      if (std::string refusal = rService::CheckUpgrade(w, r, quoted, c.agent, &charge); !refusal.empty()) {
        return refusal;
      }
      return QuoteReply(reply, charge);
    }
    // The owner pays before the module changes anything; a refusal of the
    // module pays it back.
    rModule::ModuleMap carryOut = c.map;
    carryOut[kQuoteOnly] = "0";
    const rService::HeldUpgrade held = rService::HoldUpgrade(w, r, quoted, c.agent, carryOut);
    if (!held.refusal.empty()) return held.refusal;
    reply = rModule::Action(w, r, "getModuleResponse", carryOut);
    if (rModule::OutcomeUnknown(reply)) {
      // The module may still carry it out: the charge stays held, and the
      // status task asks again with the same upgradeID to learn which.
      baselib::common::Log("upgrade of service ", c.serviceId, " left held for the status task: ", reply);
      return reply;
    }
    if (std::string e = rService::FinishHeldUpgrade(c.serviceId, c.target, held.token, reply); !e.empty()) {
      // The hold stays; the status task finishes it.
      baselib::common::Log("upgrade of service ", c.serviceId, " left held for the status task: ", e);
      if (!reply.starts_with("-1|")) return "-1|" + e;
    }
    if (reply.starts_with("-1|")) return reply;
    return c.agent == "0" ? "0" : reply;
  }
  // A module without a quote step has carried the upgrade out already.
  auto booking = UpgradeMap(r, c, reply);
  std::string booked = rService::Upgrade(w, r, booking, c.agent);
  if (baselib::mysql::IsDatabaseFailure(booked)) {
    if (std::string e = rService::OweUpgradeBooking(booking, c.agent); !e.empty()) {
      baselib::common::Log("upgrade of service ", c.serviceId, " carried out by the module and not charged: ", e);
    }
  } else if (booked.starts_with("-1|") && IsRecord(reply)) {
    rService::WriteServiceLog(c.target, c.serviceId,
                              rService::AutomationLogText("Service[#" + c.serviceId +
                                                              "] upgraded by its module but not charged: " +
                                                              booked.substr(3),
                                                          250),
                              "-1");
  }
  return booked;
}

}  // namespace rUser::moduleform
