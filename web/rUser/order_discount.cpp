/*
 * Works out a buyer's discount factor for display. Both entry points load the buyer's pricing
 * fields with ReadOwner and let FactorText choose the setting that applies; a factor that fails
 * their number check becomes "1". Database errors travel along in the results, so a failed read is
 * reported instead of passing for full price.
 */
#include "web/rUser/order_discount.h"

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/Ajax/ajax.h"
#include "web/ZD/login_cookie.h"
#include "web/rService/price_rule.h"

namespace rUser {
namespace {

using baselib::common::IsNum;
using baselib::json::GetValue;
using baselib::mysql::SingleValue2;
using baselib::mysql::TextResult;

std::string NumberOr0(const std::string& text) { return IsNum(text) ? text : "0"; }

// The "0" defaults also stand for a user who was not found, which sends FactorText to the user
// group's settings with utype "0".
struct PriceGroupOwner {
  std::string utype = "0";
  std::string reseller = "0";
  std::string sutype = "0";
  std::string error;  // the database's error when the user could not be read
};

// The factor as the settings write it: the user group's for an own
// customer and for a reseller's customer without a price group, else the
// reseller's price group's `gp_<ptid>` (which may be missing: "").
// The database's error when a read fails: a failed read is not "no discount".
TextResult FactorText(const PriceGroupOwner& u, const std::string& pgid, const std::string& ptid) {
  // ReadOwner's error is checked here, so callers can pass its result on unchecked.
  if (!u.error.empty()) return {"", u.error};
  if (u.reseller == "0" || u.sutype == "0") {
    const TextResult config =
        SingleValue2("SELECT config FROM usertype WHERE utype=? ORDER BY id LIMIT 1", {u.utype});
    if (!config.error.empty()) return config;
    return {rService::GroupFactorText(config.value, pgid, ptid), ""};
  }
  // The userid condition ties the price group to the buyer's own reseller: with reseller "7",
  // sutype "3" and ptid "2", row 3 must belong to 7, and its gp_2 is the factor.
  const TextResult value = SingleValue2("SELECT value FROM resellers WHERE id=? AND userid=? AND type=4 LIMIT 1",
                                        {u.sutype, u.reseller});
  if (!value.error.empty()) return value;
  return {GetValue(value.value, "gp_" + ptid), ""};
}

PriceGroupOwner ReadOwner(const std::string& userId) {
  PriceGroupOwner u;
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT utype, reseller, sutype FROM users WHERE id=?", {userId});
  // Copied before the row count is tested, so a failed read keeps its error while a missing user
  // returns plain defaults.
  u.error = rs.error;
  if (rs.rows.size() != 1) return u;
  u.utype = NumberOr0(rs.rows.front()["utype"]);
  u.reseller = NumberOr0(rs.rows.front()["reseller"]);
  u.sutype = NumberOr0(rs.rows.front()["sutype"]);
  return u;
}

}  // namespace

std::string ProductDataWithDiscount(baselib::http::ResponseWriter& w, baselib::http::Request& r,
                                    const std::string& userId, const std::string& pid) {
  const bool isAgent = ZD::GetUCS(w, r, "zduss", 3) == "1";
  std::string data = Ajax::GetAjax("product", userId, ZD::IsZdadmin(w, r), false, isAgent, pid, "", "", w, r);
  const std::string pgid = GetValue(data, "pgid");
  if (!IsNum(pgid) || pgid == "0") return data;
  const size_t close = data.rfind(']');
  // The insertion below needs the text to end its last object right before the final "]". Testing
  // for 0 first keeps close - 1 from wrapping around.
  if (close == std::string::npos || close == 0 || data[close - 1] != '}') return data;

  const TextResult ptid = SingleValue2("SELECT ptid FROM productgroup WHERE id=?", {pgid});
  if (!ptid.error.empty()) return "-1|" + ptid.error;
  const TextResult sconfig = SingleValue2("SELECT sconfig FROM products WHERE id=?", {pid});
  if (!sconfig.error.empty()) return "-1|" + sconfig.error;
  const TextResult factor = FactorText(ReadOwner(userId), pgid, ptid.value);
  if (!factor.error.empty()) return "-1|" + factor.error;
  std::string discount = factor.value;
  if (!baselib::common::IsFloat(discount)) discount = "1";
  // Comes last so that a product marked nodiscount overrides whatever factor was found.
  if (GetValue(sconfig.value, "nodiscount") == "1") discount = "1";
  // In [{"pgid":"5"}] the new members land before the "}". The leading comma is valid because a
  // pgid was found, so the object is not empty.
  data.insert(close - 1, ",\"discount\":" + baselib::json::QuoteJsonString(discount) +
                             ",\"productType\":" + baselib::json::QuoteJsonString(ptid.value));
  return data;
}

TextResult PageDiscount(const std::string& userId, const std::string& ptid, const std::string& pgid) {
  const PriceGroupOwner u = ReadOwner(userId);
  std::string group = pgid;
  if (group == "0") {
    const TextResult first =
        SingleValue2("SELECT id FROM productgroup WHERE ptid=? ORDER BY sort ASC, id ASC LIMIT 1", {ptid});
    if (!first.error.empty()) return first;
    group = NumberOr0(first.value);
  }
  TextResult d = FactorText(u, group, ptid);
  // The fallback applies only without an error, so a failed read still reaches the caller.
  if (d.error.empty() && !IsNum(d.value)) d.value = "1";
  return d;
}

}  // namespace rUser
