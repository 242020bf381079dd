// The order page, its two data requests and the checkout. Prices, stock,
// coupons and the money rows are the order's (rService "add"); this only
// decides for whom the order is placed and passes the form's choices on.
#include "web/rUser/order.h"

#include "baselib/common/html_escape.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/reply.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/Ajax/ajax.h"
#include "web/Ajax/caller.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/read_tp.h"
#include "web/rModule/action.h"
#include "web/rService/rservice.h"
#include "web/rUser/module_error_snippet.h"
#include "web/rUser/order_discount.h"

namespace rUser {
namespace {

using baselib::common::IsNumber;
using baselib::http::Request;
using baselib::http::ResponseWriter;

std::string DigitsOr(const std::string& text, const char* fallback) { return IsNumber(text) ? text : fallback; }

constexpr char kNoSuchUser[] = "-1|The specified user ID does not exist";
// Ordering for another customer, and free orders, are the service
// administration's: an administrator without that right acts as himself.
constexpr char kServiceRight[] = "service";

std::string OrderPage(ResponseWriter& w, Request& r, const std::string& ownId) {
  const std::string ptid = DigitsOr(r.FormValue("ptid"), "1");
  const std::string pgid = DigitsOr(r.FormValue("pgid"), "0");
  // The client's own view of the row: no password digests, no API key.
  const std::string userData = Ajax::GetAjax("user", ownId, false, false, false, "0", "", "", w, r);
  if (userData.starts_with("-1|")) {
    w.Write(baselib::common::ShowMessage(userData.substr(3), "back"));
    return userData;
  }
  // A product type that cannot be read is the database's error, never a page without its type.
  const std::string ptData = Ajax::RowsJson("SELECT * FROM producttype WHERE id=?", {ptid});
  if (ptData.starts_with("-1|")) {
    w.Write(baselib::common::ShowMessage(ptData.substr(3), "back"));
    return ptData;
  }
  const baselib::mysql::TextResult discount = PageDiscount(ownId, ptid, pgid);
  if (!discount.error.empty()) {
    w.Write(baselib::common::ShowMessage(discount.error, "back"));
    return "-1|" + discount.error;
  }
  std::string page = ZD::ReadTP("services", "order");
  page = baselib::common::ReplaceAll(page, "{$zerdak_userData}", baselib::common::JsonForPage(userData));
  page = baselib::common::ReplaceAll(page, "{$zerdak_discount}", baselib::common::HtmlEscape(discount.value));
  page = baselib::common::ReplaceAll(page, "{$zerdak_ptData}", baselib::common::JsonForPage(ptData));
  return page;
}

std::string OrderConfig(ResponseWriter& w, Request& r, const std::string& ownId, const std::string& pid) {
  rModule::ModuleMap map = {{"action", "order_config"}, {"productID", pid}, {"userID", ownId}};
  std::string reply = rModule::Action(w, r, "getModuleResponse2", map);
  if (reply.starts_with("-1|")) return ModuleErrorSnippet("OrderConfig", reply);
  return reply;
}

struct BuyerChoice {
  std::string buyerId;
  std::string refusal;
};

// Administrators (with the service right) order for anyone, resellers for
// their own customers; everyone else, and anyone naming himself or nobody,
// for himself.
BuyerChoice ResolveBuyer(ResponseWriter& w, Request& r, const std::string& ownId, bool serviceAdmin,
                         bool isAdmin) {
  const std::string named = DigitsOr(r.FormValue("userid"), "0");
  if (named == "0" || named == ownId) return {ownId, ""};
  if (isAdmin) {
    if (!serviceAdmin) return {"", "-1|No administrative privileges"};
    const baselib::mysql::TextResult found = baselib::mysql::SingleValue2("SELECT COUNT(*) FROM users WHERE id=?", {named});
    if (!found.error.empty()) return {"", "-1|" + found.error};
    if (found.value != "1") return {"", kNoSuchUser};
    return {named, ""};
  }
  if (ZD::GetUCS(w, r, "zduss", 3) == "1") {
    auto rs = baselib::mysql::ExecuteSqlRs("SELECT reseller FROM users WHERE id=?", {named});
    if (!rs.error.empty()) return {"", "-1|" + rs.error};
    if (rs.rows.size() != 1 || rs.rows.front()["reseller"] != ownId) return {"", kNoSuchUser};
    return {named, ""};
  }
  return {ownId, ""};
}

std::string Checkout(ResponseWriter& w, Request& r, const std::string& ownId, const std::string& pid) {
  std::string cycle = DigitsOr(r.FormValue("cycle"), "1");
  if (baselib::common::StringToInt64(cycle) < 1) cycle = "1";
  const bool isAdmin = ZD::IsZdadmin(w, r);
  bool serviceAdmin = false;
  if (isAdmin) {
    const ZD::AdminRight right = ZD::CheckAdminRight(w, r, kServiceRight, ownId);
    if (!right.error.empty()) return "-1|" + right.error;
    serviceAdmin = right.allowed;
  }
  BuyerChoice buyer = ResolveBuyer(w, r, ownId, serviceAdmin, isAdmin);
  if (!buyer.refusal.empty()) return buyer.refusal;

  std::map<std::string, std::string> order = {
      {"userid", buyer.buyerId},
      {"pid", pid},
      {"cycle", cycle},
      {"couponcode", baselib::common::ConvertString(r.FormValue("couponcode"))},
      {"operatorID", ownId},
      {"trial", r.FormValue("trial") == "yes" ? "true" : "false"},
      {"noprice", r.FormValue("noprice") == "1" ? "1" : "0"},
      {"localIsAdmin", serviceAdmin ? "true" : "false"},
  };
  return rService::Action(w, r, "add", &order);
}

}  // namespace

std::string OrderForm(ResponseWriter& w, Request& r) {
  const std::string ownId = ZD::GetUCS(w, r, "zduss", 1);
  if (ownId == "0") return "";
  const std::string at = baselib::common::ConvertString(r.FormValue("at"));
  const bool post = r.method == "POST";
  const std::string pid = DigitsOr(r.FormValue("pid"), "0");
  if (at.empty()) return post ? "" : OrderPage(w, r, ownId);
  if (at == "product_data" && !post) {
    // (An empty product answers [{"isEmpty":"true"}] when rt is "json".)
    w.Write(ProductDataWithDiscount(w, r, ownId, pid));
  } else if (at == "order_config" && !post) {
    w.Write(OrderConfig(w, r, ownId, pid));
  } else if (at == "checkout" && post) {
    w.Write(Checkout(w, r, ownId, pid));
  }
  return "";
}

}  // namespace rUser
