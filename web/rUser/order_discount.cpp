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
using baselib::mysql::SingleValue;

std::string NumberOr0(const std::string& text) { return IsNum(text) ? text : "0"; }

struct PriceGroupOwner {
  std::string utype = "0";
  std::string reseller = "0";
  std::string sutype = "0";
};

// The factor as the settings write it: the user group's for an own
// customer and for a reseller's customer without a price group, else the
// reseller's price group's `gp_<ptid>` (which may be missing: "").
std::string FactorText(const PriceGroupOwner& u, const std::string& pgid, const std::string& ptid) {
  if (u.reseller == "0" || u.sutype == "0") {
    const std::string config =
        SingleValue("SELECT config FROM usertype WHERE utype=? ORDER BY id LIMIT 1", {u.utype});
    return rService::GroupFactorText(config, pgid, ptid);
  }
  const std::string value = SingleValue("SELECT value FROM resellers WHERE id=? AND userid=? AND type=4 LIMIT 1",
                                        {u.sutype, u.reseller});
  return GetValue(value, "gp_" + ptid);
}

PriceGroupOwner ReadOwner(const std::string& userId) {
  PriceGroupOwner u;
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT utype, reseller, sutype FROM users WHERE id=?", {userId});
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
  if (close == std::string::npos || close == 0 || data[close - 1] != '}') return data;

  const std::string ptid = SingleValue("SELECT ptid FROM productgroup WHERE id=?", {pgid});
  const std::string sconfig = SingleValue("SELECT sconfig FROM products WHERE id=?", {pid});
  std::string discount = FactorText(ReadOwner(userId), pgid, ptid);
  if (!baselib::common::IsFloat(discount)) discount = "1";
  if (GetValue(sconfig, "nodiscount") == "1") discount = "1";
  data.insert(close - 1, ",\"discount\":" + baselib::json::QuoteJsonString(discount) +
                             ",\"productType\":" + baselib::json::QuoteJsonString(ptid));
  return data;
}

std::string PageDiscount(const std::string& userId, const std::string& ptid, const std::string& pgid) {
  const PriceGroupOwner u = ReadOwner(userId);
  std::string group = pgid;
  if (group == "0") {
    group = NumberOr0(SingleValue("SELECT id FROM productgroup WHERE ptid=? ORDER BY sort ASC, id ASC LIMIT 1", {ptid}));
  }
  const std::string d = FactorText(u, group, ptid);
  return IsNum(d) ? d : "1";
}

}  // namespace rUser
