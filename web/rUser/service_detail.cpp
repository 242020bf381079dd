// The detail page of one service, the product module's panel for it, and
// the switch of its automatic renewal.
#include <nlohmann/json.hpp>

#include "baselib/common/html_escape.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/reply.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/remain_time.h"
#include "web/rModule/action.h"
#include "web/rService/service_rows.h"
#include "web/rUser/json_rows.h"
#include "web/rUser/module_error_snippet.h"
#include "web/rUser/service_pages.h"

namespace rUser {
namespace {

using baselib::common::IsNumber;
using baselib::common::ReplaceAll;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using baselib::json::GetValue;

// The code is written as it stands, without escaping, so callers here pass only fixed text.
void Script(ResponseWriter& w, const std::string& code) {
  w.Write("<script type=\"text/javascript\">" + code + "</script>");
}

constexpr const char* kServiceNotFound = "alert('Service not found!');window.open('?c=myservice','_top')";

// A read that failed: the page says so and goes back, never "not found".
std::string ReadFailed(ResponseWriter& w, const std::string& error) {
  // The message is written here and the "-1|" form returned as well, so a caller can end with the
  // result of this call.
  w.Write(baselib::common::ShowMessage(error, "back"));
  return "-1|" + error;
}

// The buyer's discount factor on the product, as the order page shows it;
// the database's error when the group or price group cannot be read (a
// failed read is not "no discount").
baselib::mysql::TextResult Discount(const baselib::mysql::Row& viewer, const std::string& pgid,
                                    const std::string& ptid, const std::string& sconfig) {
  // The row must hold reseller, sutype and utype, as DetailPage selects them. A customer without a
  // reseller or without a price group is priced by the usertype row, the others by the group their
  // reseller keeps.
  std::string d;
  const std::string reseller = viewer.at("reseller");
  const std::string sutype = viewer.at("sutype");
  if (reseller == "0" || sutype == "0") {
    const baselib::mysql::TextResult config = baselib::mysql::SingleValue2(
        "SELECT config FROM usertype WHERE utype=? ORDER BY id LIMIT 1", {viewer.at("utype")});
    if (!config.error.empty()) return config;
    d = GetValue(config.value, "pgprice_" + pgid);
    // The product group's own factor wins; "-1" or no entry there falls back to the factor of the
    // product type.
    if (d == "-1" || d.empty()) d = GetValue(config.value, "utprice_" + ptid);
  } else {
    // The userid condition ties the price group to the customer's reseller, so a sutype that names
    // another reseller's group finds no row.
    const baselib::mysql::TextResult group = baselib::mysql::SingleValue2(
        "SELECT value FROM resellers WHERE id=? AND userid=? AND type=4 ORDER BY id LIMIT 1", {sutype, reseller});
    if (!group.error.empty()) return group;
    d = GetValue(group.value, "gp_" + ptid);
  }
  // A value IsNum does not accept becomes the factor 1. The product's nodiscount switch is applied
  // last, so it overrides whichever source gave the factor.
  if (!baselib::common::IsNum(d)) d = "1";
  if (GetValue(sconfig, "nodiscount") == "1") d = "1";
  return {d, ""};
}

// Returns script text for the page in every case: the module's reply, or a snippet that shows the
// failure inside the ViewService element. Nothing is written here; DetailPage writes the result.
std::string ModulePanel(ResponseWriter& w, Request& r, const std::string& viewer, const std::string& serviceId,
                        const std::string& serviceData) {
  // The service's own product, never one the form names: the panel must
  // not hand another product's module settings to this service's page.
  const baselib::mysql::TextResult read =
      baselib::mysql::SingleValue2("SELECT pid FROM services WHERE id=? AND userid=?", {serviceId, viewer});
  if (!read.error.empty()) return ModuleErrorSnippet("ViewService", "-1|" + read.error);
  const std::string& pid = read.value;
  if (serviceData.empty() || !IsNumber(pid)) {
    return "$('#ViewService').html('<p style=\"color:#ff0000;padding-top:20px;\">Service not found</p>');";
  }
  // The module is never shown an empty product or service configuration
  // that only failed to be read.
  auto product = baselib::mysql::ExecuteSqlRs("SELECT config, upgrade FROM products WHERE id=?", {pid});
  if (!product.error.empty()) return ModuleErrorSnippet("ViewService", "-1|" + product.error);
  // A product without a row gives empty texts and goes on; only a failed read has stopped above.
  const std::string config = product.rows.empty() ? "" : product.rows.front()["config"];
  const std::string upgrade = product.rows.empty() ? "" : product.rows.front()["upgrade"];
  const baselib::mysql::TextResult stored =
      baselib::mysql::SingleValue2("SELECT config FROM services WHERE id=? AND userid=?", {serviceId, viewer});
  if (!stored.error.empty()) return ModuleErrorSnippet("ViewService", "-1|" + stored.error);
  const std::string& serviceConfig = stored.value;
  // Both the stored texts and the full rows go to the module. The service's configuration is
  // wrapped as an array of one object with the key config, not passed as the bare text.
  rModule::ModuleMap m = {
      {"action", "view_service"},
      {"userID", viewer},
      {"productID", pid},
      {"productData", baselib::json::SqlDataReaderToJson("SELECT * FROM products WHERE id=?", {pid})},
      {"productConfig", config},
      {"productUpgrade", upgrade},
      {"serviceID", serviceId},
      {"serviceData", serviceData},
      {"serviceConfig", baselib::json::Serialize(nlohmann::json::array({nlohmann::json{{"config", serviceConfig}}})).bytes}};
  std::string reply = rModule::Action(w, r, "getModuleResponse2", m);
  // Only a reply that starts with "-1|" is turned into an error snippet; anything else reaches the
  // page unchanged.
  if (!reply.starts_with("-1|")) return reply;
  return ModuleErrorSnippet("ViewService", reply);
}

}  // namespace

namespace services {

// Returns the finished page, or "" or a "-1|" text once the answer has already been written to w.
// The owner is read first without a user condition, then the viewer id is settled, and the reads
// of the service row, its pid and its configuration are bound to that id.
std::string DetailPage(ResponseWriter& w, Request& r, const Viewer& v, const std::string& serviceId) {
  const baselib::mysql::TextResult ownerRead =
      baselib::mysql::SingleValue2("SELECT userid FROM services WHERE id=?", {serviceId});
  if (!ownerRead.error.empty()) return ReadFailed(w, ownerRead.error);
  const std::string& owner = ownerRead.value;
  if (owner.empty()) {
    Script(w, kServiceNotFound);
    return "-1|Service not found";
  }
  // The id whose services may be read from here on. For a service of user 42, an administrator
  // with the service right reads as "42", one without it as "0", and a reseller as "0". Another
  // customer keeps their own id, which the userid condition then fails to match.
  std::string viewer = v.id;
  if (owner != v.id) {
    // A failed rights check matters only for somebody else's service; administrators still see
    // their own.
    if (v.isAdmin && !v.rightsError.empty()) return ReadFailed(w, v.rightsError);
    if (v.isAdmin) {
      viewer = v.hasServiceRight ? owner : "0";
    } else if (v.isReseller) {
      viewer = "0";
    }
  }
  const std::string serviceData =
      baselib::json::SqlDataReaderToJson("SELECT * FROM services WHERE id=? AND userid=?", {serviceId, viewer});
  // The panel request ends here, before the user and product checks of the full page; ModulePanel
  // makes its own checks and reads.
  if (r.FormValue("at") == "view_service") {
    w.Write(ModulePanel(w, r, viewer, serviceId, serviceData));
    return "";
  }

  auto user = baselib::mysql::ExecuteSqlRs("SELECT utype, reseller, sutype FROM users WHERE id=?", {viewer});
  if (!user.error.empty()) return ReadFailed(w, user.error);
  // The "0" given above to a viewer without access ends here, with the same message as a user that
  // does not exist.
  if (viewer == "0" || user.rows.size() != 1) {
    Script(w, "alert('userID not found!');window.open('?c=myservice','_top')");
    return "";
  }
  const baselib::mysql::TextResult pidRead =
      baselib::mysql::SingleValue2("SELECT pid FROM services WHERE id=? AND userid=?", {serviceId, viewer});
  if (!pidRead.error.empty()) return ReadFailed(w, pidRead.error);
  const std::string& pid = pidRead.value;
  if (!IsNumber(pid)) {
    Script(w, kServiceNotFound);
    return "-1|Service not found";
  }
  auto product = baselib::mysql::ExecuteSqlRs("SELECT pgid, sconfig, price FROM products WHERE id=?", {pid});
  if (!product.error.empty()) return ReadFailed(w, product.error);
  const std::string pgid = product.rows.empty() ? "" : product.rows.front()["pgid"];
  // Stays empty and without an error when pgid is no number, so that case falls through to the
  // "Product not found" answer below.
  baselib::mysql::TextResult ptidRead;
  if (IsNumber(pgid)) ptidRead = baselib::mysql::SingleValue2("SELECT ptid FROM productgroup WHERE id=?", {pgid});
  if (!ptidRead.error.empty()) return ReadFailed(w, ptidRead.error);
  const std::string& ptid = ptidRead.value;
  // pgid is empty when the product has no row, so this check also guards the front() calls that
  // follow.
  if (!IsNumber(pgid) || !IsNumber(ptid)) {
    Script(w, "alert('Product not found!');history.go(-1);");
    return "";
  }
  const std::string sconfig = product.rows.front()["sconfig"];
  const std::string unitText = GetValue(product.rows.front()["price"], "time_cycle");
  // Time cycle 1 is a day and 2 an hour; any other value, a missing one included, counts as a
  // month.
  const std::string unit = unitText == "1" ? "day" : unitText == "2" ? "hour" : "month";

  std::string userData = WithMembers(rService::UserDataJson(viewer), {{"isAdmin", v.isAdmin ? "true" : "false"},
                                                          {"isReseller", v.isReseller ? "true" : "false"}});
  // Works on the JSON text, not on real line breaks: the escaped sequence for a line end is
  // dropped and an escaped slash becomes a plain one.
  userData = ReplaceAll(ReplaceAll(userData, "\\r\\n", ""), "\\/", "/");
  const baselib::mysql::TextResult discount = Discount(user.rows.front(), pgid, ptid, sconfig);
  if (!discount.error.empty()) return ReadFailed(w, discount.error);
  // The computed discount and the product type are not taken from the product row; they are added
  // to its JSON for the page.
  const std::string productData =
      WithMembers(baselib::json::SqlDataReaderToJson("SELECT * FROM products WHERE id=?", {pid}),
                  {{"discount", discount.value}, {"productType", ptid}});
  // The id alone is enough here, because the pid read above has already tied the service to the
  // viewer.
  const baselib::mysql::TextResult etime =
      baselib::mysql::SingleValue2("SELECT etime FROM services WHERE id=?", {serviceId});
  if (!etime.error.empty()) return ReadFailed(w, etime.error);

  std::string page = ZD::ReadTP("services", "myviewservice");
  // The service row holds what the product module and the upstream panel
  // answered: every JSON block goes through the one encoder for scripts.
  page = ReplaceAll(page, "{$zerdak_userData}", baselib::common::JsonForPage(userData));
  page = ReplaceAll(page, "{$zerdak_serviceData}", baselib::common::JsonForPage(serviceData));
  page = ReplaceAll(page, "{$zerdak_productData}", baselib::common::JsonForPage(productData));
  page = ReplaceAll(page, "{$zerdak_remainingTime}", ZD::RemainTime(etime.value, unit, 3));
  return page;
}

}  // namespace services

// Answers "0" or "-1|" and the reason. The session, the method and the id are checked before any
// query on the service, and the write happens only after the owner is settled.
void editserviceForm(ResponseWriter& w, Request& r) {
  const std::string own = ZD::GetUCS(w, r, "zduss", 1);
  if (own == "0") return;
  // A state change: only a form post, never a followed link.
  if (r.method != "POST") {
    w.Write("-1|Parameter error");
    return;
  }
  const std::string id = r.FormValue("id");
  // The length is tested before the conversion, so no more than ten digits are ever converted. An
  // id of "0" or "000" is refused as well.
  if (!IsNumber(id) || id.size() > 10 || baselib::common::StringToInt64(id) < 1) {
    w.Write("-1|Parameter error");
    return;
  }
  const services::Viewer v = services::ReadViewer(w, r, own);
  const baselib::mysql::TextResult ownerRead =
      baselib::mysql::SingleValue2("SELECT userid FROM services WHERE id=?", {id});
  if (!ownerRead.error.empty()) {
    w.Write("-1|" + ownerRead.error);
    return;
  }
  const std::string& owner = ownerRead.value;
  // The user id the UPDATE must match; "" means no permission. Customers keep their own id here,
  // so a service of someone else matches no row.
  std::string target = own;
  if (v.isAdmin && owner != own && !v.rightsError.empty()) {
    w.Write("-1|" + v.rightsError);
    return;
  }
  if (v.isAdmin && owner != own) {
    // With the right, a missing service simply matches no row.
    target = v.hasServiceRight ? (owner.empty() ? "0" : owner) : "";
  } else if (v.isReseller && owner != own) {
    // A reseller may switch services of customers whose reseller field names them. A missing
    // service has an empty owner and is refused like a stranger's.
    const baselib::mysql::TextResult ownersReseller =
        baselib::mysql::SingleValue2("SELECT reseller FROM users WHERE id=?", {owner});
    if (!ownersReseller.error.empty()) {
      w.Write("-1|" + ownersReseller.error);
      return;
    }
    target = !owner.empty() && ownersReseller.value == own ? owner : "";
  }
  if (target.empty()) {
    w.Write("-1|No permission to Control this Service");
    return;
  }
  // Anything but "0" switches renewal on, a missing field included.
  const std::string autorenew = r.FormValue("autorenew") == "0" ? "0" : "1";
  // The owner is part of the condition again, so a service that changed hands since the read above
  // is left alone.
  std::string error =
      baselib::mysql::ExecuteSql("UPDATE services SET autorenew=? WHERE id=? AND userid=?", {autorenew, id, target});
  // Only a database error gives "-1|"; an update that matched no row is answered "0" too.
  w.Write(error.empty() ? "0" : "-1|" + error);
}

}  // namespace rUser
