// ModuleForm: fixes who asks about which service, builds the map the
// product module is sent, and runs the action through the module bridge.
#include "web/rUser/module_form.h"

#include <nlohmann/json.hpp>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/json/json.h"
#include "web/Ajax/ajax.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/ntp_sync.h"
#include "web/ZD/remain_time.h"
#include "web/rService/price_rule.h"
#include "web/rService/service_rows.h"
#include "web/rUser/json_rows.h"
#include "web/rUser/module_form_parts.h"

namespace rUser {
namespace {

using baselib::common::IsNum;
using baselib::common::IsNumber;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using baselib::json::GetValue;
using moduleform::Context;

// A record id from the form: digits only, else "0".
std::string IdOrZero(const std::string& text) {
  return IsNumber(text) && text.size() <= 18 && baselib::common::StringToInt64(text) > 0 ? text : "0";
}

// The service columns a module is shown as the service's data.
constexpr const char* kServiceColumns =
    "id, userid, pid, ptid, ssid, ssname, ssip, ssips, fprice, price, mothod, cycle, time_cycle, time, stime, etime, "
    "status, autorenew, remark, config, name, checktime, strial";

std::string NumberOrZero(const std::string& text) { return !text.empty() && IsNum(text) ? text : "0"; }

std::string Col(const baselib::mysql::Row& row, const char* name) {
  auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}

std::string NotFound(const Request& r, const std::string& what) {
  return r.FormValue("show") == "text" ? "-1|" + what + " not found" : "Error:" + what + " not found";
}

// The reply as it leaves: with show "text" written, a failure that names an
// address cut to the part from its last "/".
std::string Finish(ResponseWriter& w, const Request& r, std::string reply) {
  if (r.FormValue("show") != "text") return reply;
  if (reply.starts_with("-1|") && reply.find("http") != std::string::npos && reply.find('/') != std::string::npos) {
    reply = "-1|" + reply.substr(reply.rfind('/'));
  }
  w.Write(reply);
  return reply;
}

// The factor or coupon the product data tells the module about; the
// database's error when it cannot be read (the module would price with no
// discount).
baselib::mysql::TextResult Discount(ResponseWriter& w, Request& r, const Context& c, const baselib::mysql::Row& product,
                     const std::string& pgid, const std::string& ptid, const baselib::mysql::Row& service) {
  const std::string utype = NumberOrZero(Col(c.user, "utype"));
  const std::string reseller = NumberOrZero(Col(c.user, "reseller"));
  const std::string sutype = NumberOrZero(Col(c.user, "sutype"));
  const std::string code = baselib::common::ConvertString(r.FormValue("couponcode"));
  std::string d;
  if (!code.empty()) {
    // Only an upgrade takes a coupon here; the check refuses any other kind.
    const std::string kind = c.action == "upgrade_service" ? "upgrade" : "";
    std::string method, cycles;
    if (c.serviceId != "0") {
      method = NumberOrZero(Col(service, "mothod"));
      cycles = NumberOrZero(Col(service, "cycle"));
    } else {
      method = GetValue(Col(product, "price"), "mothod");
      if (method.empty() || !IsNum(method)) method = "1";
      cycles = r.FormValue("cycle");
      if (!IsNum(cycles) || cycles.empty()) cycles = "1";
    }
    const std::string answer = Ajax::GetAjax("couponcode", c.target, false, false, false, "0", code,
                                             kind + "_" + c.productId + "_" + method + "_" + cycles + "_" + utype + "_0",
                                             w, r);
    if (baselib::mysql::IsDatabaseFailure(answer)) return {"", answer.substr(3)};
    d = "1";
    if (answer.starts_with("0|")) {
      const std::string off = GetValue(answer.substr(2), "discount");
      d = baselib::common::StringToFloat64(off) >= 1 ? "-" + off : off;
    }
  } else if (reseller == "0" || sutype == "0") {
    const rService::UserGroup group = rService::ReadUserGroup(utype);
    if (!group.error.empty()) return {"", group.error};
    d = rService::GroupFactorText(group.config, pgid, ptid);
  } else {
    const baselib::mysql::TextResult priceGroup = baselib::mysql::SingleValue2(
        "SELECT value FROM resellers WHERE id=? AND userid=? AND type=4 ORDER BY id LIMIT 1", {sutype, reseller});
    if (!priceGroup.error.empty()) return priceGroup;
    d = GetValue(priceGroup.value, "gp_" + ptid);
  }
  if (d.empty() || !IsNum(d)) d = "1";
  if (GetValue(Col(product, "sconfig"), "nodiscount") == "1") d = "1";
  return {d, ""};
}

// The user whose service the form acts on for whoever asks, "0" when it is
// not found or not theirs; the database's error when the rights or the
// owner's reseller cannot be read.
baselib::mysql::TextResult ResolveTarget(ResponseWriter& w, Request& r, const Context& c, const std::string& owner) {
  if (owner.empty()) return {"0", ""};
  if (owner == c.own) return {c.own, ""};
  if (c.isAdmin) {
    const ZD::AdminRight right = ZD::CheckAdminRight(w, r, "service", c.own);
    return {right.allowed ? owner : "0", right.error};
  }
  if (c.isReseller) {
    const baselib::mysql::TextResult reseller =
        baselib::mysql::SingleValue2("SELECT reseller FROM users WHERE id=?", {owner});
    return {reseller.value == c.own ? owner : "0", reseller.error};
  }
  return {c.own, ""};
}

}  // namespace

std::string ModuleForm(ResponseWriter& w, Request& r, const std::string& agentUserId) {
  Context c;
  if (agentUserId == "0") {
    c.own = ZD::GetUCS(w, r, "zduss", 1);
    if (c.own == "0" || c.own.empty()) return "";
    c.isAdmin = ZD::IsZdadmin(w, r);
    c.isReseller = ZD::GetUCS(w, r, "zduss", 3) == "1";
  } else {
    if (IdOrZero(agentUserId) == "0") return "";
    c.agent = c.own = agentUserId;
    c.isReseller = true;
  }
  c.action = r.FormValue("action");
  if (c.action.empty()) c.action = "custom_action";
  if (r.FormValue("subaction") == "testapi") c.action = "testapi";
  // A followed link or a cross-site form must not spend the owner's money
  // or rewrite the service: these actions come only as a form post.
  if (moduleform::NeedsPost(c.action) && r.method != "POST") return Finish(w, r, "-1|Parameter error");

  c.serviceId = IdOrZero(r.FormValue("serviceid"));
  baselib::mysql::Row service;
  if (c.serviceId != "0") {
    // A read that failed is an error, never a service, owner or product
    // that is not there.
    const baselib::mysql::TextResult owner =
        baselib::mysql::SingleValue2("SELECT userid FROM services WHERE id=?", {c.serviceId});
    if (!owner.error.empty()) return Finish(w, r, "-1|" + owner.error);
    const baselib::mysql::TextResult target = ResolveTarget(w, r, c, owner.value);
    if (!target.error.empty()) return Finish(w, r, "-1|" + target.error);
    c.target = target.value;
    auto rs = baselib::mysql::ExecuteSqlRs(std::string("SELECT ") + kServiceColumns + ", asid FROM services " +
                                               "WHERE id=? AND userid=?",
                                           {c.serviceId, c.target});
    if (!rs.error.empty()) return Finish(w, r, "-1|" + rs.error);
    if (c.target == "0" || rs.rows.size() != 1) return Finish(w, r, NotFound(r, "Service"));
    service = rs.rows.front();
    c.productId = NumberOrZero(service["pid"]);
  } else {
    c.target = c.own;
    c.productId = IdOrZero(r.FormValue("productid"));
  }
  auto user = baselib::mysql::ExecuteSqlRs("SELECT utype, reseller, sutype, phone, email, config FROM users WHERE id=?",
                                           {c.target});
  if (!user.error.empty()) return Finish(w, r, "-1|" + user.error);
  if (user.rows.size() == 1) c.user = user.rows.front();
  const std::string userData = rService::UserDataJson(c.target);

  std::string productType = "0", productUpgrade;
  if (c.serviceId != "0") {
    c.serviceData = baselib::json::SqlDataReaderToJson(
        std::string("SELECT ") + kServiceColumns + " FROM services WHERE id=? AND userid=?", {c.serviceId, c.target});
  }
  if (c.productId != "0") {
    // A product that no longer sells (hidden) still serves its services.
    auto product = baselib::mysql::ExecuteSqlRs(
        std::string("SELECT ") + Ajax::kClientProductColumns + " FROM products WHERE id=?" +
            (c.serviceId == "0" ? " AND hidden=0" : ""),
        {c.productId});
    if (!product.error.empty()) return Finish(w, r, "-1|" + product.error);
    if (product.rows.size() != 1) return Finish(w, r, NotFound(r, "Product"));
    const baselib::mysql::Row& p = product.rows.front();
    if (c.serviceId != "0") {
      const std::string unit = GetValue(Col(p, "price"), "time_cycle");
      c.serviceData = WithMembers(
          c.serviceData,
          {{"remainingTime",
            ZD::RemainTime(Col(service, "etime"), unit == "1" ? "day" : unit == "2" ? "hour" : "month", 3)}});
    }
    const std::string pgid = NumberOrZero(Col(p, "pgid"));
    const baselib::mysql::TextResult groupType =
        baselib::mysql::SingleValue2("SELECT ptid FROM productgroup WHERE id=?", {pgid});
    if (!groupType.error.empty()) return Finish(w, r, "-1|" + groupType.error);
    productType = NumberOrZero(groupType.value);
    const baselib::mysql::TextResult discount = Discount(w, r, c, p, pgid, productType, service);
    if (!discount.error.empty()) return Finish(w, r, "-1|" + discount.error);
    c.productData = WithMembers(
        baselib::json::SqlDataReaderToJson(std::string("SELECT ") + Ajax::kClientProductColumns +
                                               " FROM products WHERE id=?",
                                           {c.productId}),
                                {{"discount", discount.value},
                                 {"productType", productType}});
    c.productConfig = Col(p, "config");
    productUpgrade = Col(p, "upgrade");
    c.isagentpd = NumberOrZero(Col(p, "isagentpd"));
    c.agentpd = NumberOrZero(Col(p, "agentpd"));
  }

  // The form's values go first, so that none of them can stand in for a
  // key the panel sets.
  c.map = r.FormMap();
  const std::string moduleId =
      c.isAdmin || r.FormValue("subaction") == "testapi" ? IdOrZero(r.FormValue("moduleid")) : "0";
  const std::pair<const char*, std::string> keys[] = {
      {"action", c.action},
      {"operatorID", c.own},
      {"userID", c.target},
      {"userData", userData},
      {"productID", c.productId},
      {"isagentpd", c.isagentpd},
      {"agentpd", c.agentpd},
      {"serviceID", c.serviceId},
      {"moduleID", moduleId},
      {"productType", productType},
      {"productData", c.productData},
      {"productUpgrade", productUpgrade},
      {"productConfig", c.productConfig},
      {"serviceData", c.serviceData},
      {"serviceConfig", Col(service, "config")},
      {"serviceStatus", Col(service, "status")},
      {"billingMethod", Col(service, "mothod")},
      {"billingCycle", Col(service, "cycle")},
      {"timeCycle", Col(service, "time_cycle")},
      {"fprice", Col(service, "fprice")},
      {"price", Col(service, "price")},
      {"ssid", c.serviceId != "0" ? NumberOrZero(Col(service, "ssid")) : "0"},
      {"ssname", Col(service, "ssname")},
      {"ssip", Col(service, "ssip")},
      {"ssips", Col(service, "ssips")},
      {"asid", c.serviceId != "0" ? NumberOrZero(Col(service, "asid")) : "0"},
      {"isAdmin", c.isAdmin ? "true" : "false"},
      {"isReseller", c.isReseller ? "true" : "false"},
  };
  for (const auto& [key, value] : keys) c.map[key] = value;

  const std::string status = Col(service, "status");
  if (c.isagentpd == "1" && (status == "1" || status == "2" || status == "4")) {
    return Finish(w, r, "-1|Service suspended");
  }
  if (const std::string clock = ZD::NtpClockRefusal(); !clock.empty()) return Finish(w, r, "-1|" + clock);

  if (c.action == "upgrade_service") return Finish(w, r, moduleform::RunUpgrade(w, r, c));
  rModule::ModuleMap sent = c.map;
  std::string reply = rModule::Action(w, r, "getModuleResponse", sent);
  if (!reply.starts_with("-1|")) {
    bool failed = false;
    reply = moduleform::FollowUp(w, r, c, reply, failed);
    // A record that could not be updated is told also to a caller that
    // did not ask for the text.
    if (failed && r.FormValue("show") != "text") w.Write(reply);
  }
  return Finish(w, r, reply);
}

}  // namespace rUser
