#include "web/rAgent/api_action.h"

#include <functional>
#include <map>
#include <set>

#include "baselib/common/log.h"
#include "baselib/common/patterns.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/api_key.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/entry_points.h"

namespace rAgent {
namespace {

using baselib::common::Log;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using StringMap = std::map<std::string, std::string>;

std::string WithoutSpaces(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

std::string Value(const StringMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

std::string NotAvailable(const std::string& action) {
  return "-1|API action " + action + " is not available on this panel";
}

struct AgentCheck {
  std::string refusal;  // "" when the credentials hold
  std::string agentId;
  std::string sentId;  // agent_userid as a number, "0" otherwise (safe to log)
  bool countsAsFailure = false;
};

// The four checks in their order; the first failure decides.
AgentCheck CheckAgent(const StringMap& m) {
  AgentCheck check;
  if (WithoutSpaces(Value(m, "agent_domain")).empty()) {
    check.refusal = "-1|Invalid agent_domain";
    return check;
  }
  std::string sentId = Value(m, "agent_userid");
  if (!baselib::common::IsNum(sentId)) sentId = "0";
  check.sentId = sentId;
  baselib::mysql::RowsResult user = baselib::mysql::ExecuteSqlRs(
      "SELECT u.id, u.apikey, IFNULL(t.uttype, '') AS uttype FROM users u "
      "LEFT JOIN usertype t ON t.utype = u.utype WHERE u.id = ? ORDER BY t.id LIMIT 1",
      {sentId});
  if (!user.error.empty()) {
    Log("reseller API: user lookup failed: ", user.error);
    // The database is away: no verdict on the credentials, so it neither
    // reads as a wrong user id nor counts towards the address's lock-out
    // (which would keep a genuine agent out after the database is back).
    check.refusal = "-1|" + user.error;
    return check;
  }
  if (user.rows.empty()) {
    check.refusal = "-1|Invalid agent_userid";
    check.countsAsFailure = true;
    return check;
  }
  const auto& row = user.rows.front();
  std::string sentKey = WithoutSpaces(Value(m, "agent_apikey"));
  const std::string& stored = row.at("apikey");
  if (!ZD::ApiKeyMatches(sentKey, stored)) {
    check.refusal = "-1|Invalid agent_apikey";
    check.countsAsFailure = true;
    return check;
  }
  if (!ZD::IsApiKeyDigest(stored)) {
    // A key kept whole by an older version: from now on only its digest.
    std::string err = baselib::mysql::ExecuteSql("UPDATE users SET apikey = ? WHERE id = ? AND apikey = ?",
                                                 {ZD::ApiKeyDigest(sentKey), row.at("id"), stored});
    if (!err.empty()) Log("reseller API: storing the key's digest failed: ", err);
  }
  if (row.at("uttype") != "1") {
    check.refusal = "-1|API User is not an agent";
    return check;
  }
  // The row's own id: a sent id such as "+7" finds user 7 but must not
  // travel on as the agent's id.
  check.agentId = row.at("id");
  return check;
}

std::string RunServiceCall(const ZD::entry::Slot<ZD::entry::ServiceCallFn>& slot, const std::string& action,
                           ResponseWriter& w, Request& r, StringMap& m, const std::string& agentId) {
  ZD::entry::ServiceCallFn fn = slot.Get();
  if (!fn) return NotAvailable(action);
  return fn(w, r, m, agentId);
}

}  // namespace

ZD::FailureThrottle& ApiCredentialThrottle() {
  static ZD::FailureThrottle throttle(kApiMaxFailures, kApiFailureWindowSeconds);
  return throttle;
}

StringMap ApiRequestMap(const Request& r) {
  StringMap m;
  m["zerdak_method"] = r.method == "POST" ? "post" : "get";
  if (r.method == "POST") {
    for (const auto& [name, values] : r.postForm) {
      if (!values.empty()) m[name] = values.front();
    }
  } else {
    for (const auto& [name, value] : r.FormMap()) m[name] = value;
  }
  std::string ssl = ZD::GetSSL();
  m["zerdak_ssl"] = ssl;
  m["zerdak_domain"] = ssl == "1" ? r.host.substr(0, r.host.find(':')) : r.host;
  m["zerdak_host"] = r.host + r.target;
  m["zerdak_requesturi"] = r.target;
  return m;
}

void ApiAction(ResponseWriter& w, Request& r) {
  StringMap m = ApiRequestMap(r);
  // Failures count by the address every trust decision uses.
  std::string client = baselib::network::TrustDecisionAddress(r).address;
  ZD::FailureThrottle& throttle = ApiCredentialThrottle();
  if (throttle.Blocked(client)) {
    w.Write(kApiThrottled);
    return;
  }
  AgentCheck check = CheckAgent(m);
  if (!check.refusal.empty()) {
    if (check.countsAsFailure) {
      throttle.RecordFailure(client);
      // Never the key: only who asked and for which account.
      Log("reseller API: credentials refused for agent_userid ", check.sentId, " from ", client);
    }
    w.Write(check.refusal);
    return;
  }

  const std::string action = r.vars["apiAction"];
  const std::string& agent = check.agentId;
  if (action == "testapi") {
    w.Write("0");
  } else if (action == "order_service") {
    w.Write(RunServiceCall(ZD::entry::rService_Add, action, w, r, m, agent));
  } else if (action == "renew_service") {
    w.Write(RunServiceCall(ZD::entry::rService_Renew, action, w, r, m, agent));
  } else if (action == "remove_service") {
    w.Write(RunServiceCall(ZD::entry::rService_Del, action, w, r, m, agent));
  } else if (action == "activate_service") {
    ZD::entry::ActivateServiceFn fn = ZD::entry::rService_Activate_service.Get();
    if (!fn) return w.Write(NotAvailable(action));
    fn(w, r, "3", agent);
  } else if (action == "update_service") {
    static const std::set<std::string> kAcknowledged = {"admin", "renew", "autoSuspend", "adminSubService"};
    if (kAcknowledged.count(Value(m, "actionFrom"))) w.Write("0");
  } else if (action == "custom_action" || action == "upgrade_service" || action == "update_service_data") {
    ZD::entry::ModuleFormFn fn = ZD::entry::rUser_ModuleForm.Get();
    if (!fn) return w.Write(NotAvailable(action));
    fn(w, r, agent);
  } else {
    w.Write("-1|Invalid API action2");
  }
}

}  // namespace rAgent
