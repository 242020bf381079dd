// The console's figures: a coupon's uses, a referrer's figures and the
// income of a service, a product or a product type.
#include <cmath>

#include "baselib/common/number_readers.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/json/number_format.h"
#include "web/Ajax/actions.h"
#include "web/Ajax/income_figures.h"

namespace Ajax {
namespace {

using baselib::common::StringToFloat64;

// Empty text is no number either, so a missing value also becomes "0".
std::string NumberOrZero(const std::string& text) { return IsNumber(text) ? text : "0"; }

// Sums the type 2 userfield rows of the coupon, the same per-user counts that CouponCodeAction
// compares with limit_per_user. A value that is no number is passed over: "2", "" and "3" give
// "5".
std::string CouponUses(const Caller& c) {
  baselib::mysql::RowsResult rows =
      baselib::mysql::ExecuteSqlRs("SELECT value FROM userfield WHERE type = 2 AND sid = ?", {c.id});
  if (!rows.error.empty()) return "-1|" + rows.error;
  double sum = 0;
  for (const auto& row : rows.rows) {
    const std::string& v = row.at("value");
    if (IsNumber(v)) sum += StringToFloat64(v);
  }
  return baselib::common::Int64ToString(static_cast<int64_t>(sum));
}

// Figures that cannot be read are the error, never a referrer with nothing.
std::string ReferralFigures(const Caller& c) {
  // SUM over no rows is NULL in SQL; COALESCE turns it into 0 for a referrer without users.
  baselib::mysql::RowsResult users = baselib::mysql::ExecuteSqlRs(
      "SELECT COUNT(*) AS n, COALESCE(SUM(total), 0) AS total FROM users WHERE referral = ?", {c.id});
  if (!users.error.empty()) return "-1|" + users.error;
  const std::string count = users.rows.empty() || users.rows.front()["n"].empty() ? "0" : users.rows.front()["n"];
  const std::string total = count == "0" ? "0" : users.rows.front()["total"];
  std::string error;
  auto field = [&](const char* name) {
    const baselib::mysql::TextResult read = baselib::mysql::SingleValue2(
        "SELECT value FROM userfield WHERE userid = ? AND type = 0 AND name = ? ORDER BY id ASC LIMIT 1",
        {c.id, name});
    // Keeps the first failure. The second field is still read after it, and the test below drops
    // both values before any figure is joined.
    if (error.empty()) error = read.error;
    return NumberOrZero(read.value);
  };
  const std::string earned = field("commision_total");
  const std::string withdrawn = field("commision_withdrew");
  if (!error.empty()) return "-1|" + error;
  return count + "|" + total + "|" + earned + "|" + withdrawn;
}

std::string SumText(double sum) {
  // Rounded to cents (also a negative sum, so that float noise never shows);
  // "0" rather than "-0".
  if (sum != 0) sum = baselib::common::FloatRound(sum, 2);
  // Negative zero compares equal to 0, so this assignment looks idle but removes the sign: a sum
  // of -0.001 that rounds to -0 is written as "0".
  if (sum == 0) sum = 0;
  return baselib::json::FormatGeneral(sum);
}

}  // namespace

// The window is "service" or "product", the latter with optional "_from" and "_to" bounds, both
// exclusive. For a product window the sign of scopeId picks the column: "7" is product 7, "-7" is
// product type 7 and "0" is everything. So "-7" with "product_1000_2000" asks for ptid = 7 AND
// time > 1000 AND time < 2000. The answer is gross, net, not yet started, running and ended
// income, joined by "|".
std::string IncomeFigures(const std::string& scopeId, const std::string& window) {
  std::vector<std::string> parts = SplitText(window, '_');
  std::string sql = "SELECT amount, config, stime, etime FROM consumers WHERE ";
  baselib::mysql::Params params;
  if (parts[0] == "service") {
    sql += "serviceid = ?";
    params.emplace_back(scopeId);
  } else if (parts[0] == "product") {
    if (scopeId == "0") {
      sql += "1 = 1";
    } else if (!scopeId.empty() && scopeId[0] == '-') {
      sql += "ptid = ?";
      params.emplace_back(scopeId.substr(1));
    } else {
      sql += "pid = ?";
      params.emplace_back(scopeId);
    }
    if (parts.size() > 1) {
      sql += " AND time > ?";
      params.emplace_back(NumberOrZero(parts[1]));
    }
    if (parts.size() > 2) {
      sql += " AND time < ?";
      params.emplace_back(NumberOrZero(parts[2]));
    }
  } else {
    // Unknown windows still get five fields, so a caller that splits the reply finds its usual
    // shape.
    return "0|0|0|0|0";
  }
  baselib::mysql::RowsResult rows = baselib::mysql::ExecuteSqlRs(sql, params);
  if (!rows.error.empty()) return "-1|" + rows.error;
  const double now = static_cast<double>(baselib::common::Get_timestamp());
  double all = 0, net = 0, ahead = 0, running = 0, past = 0;
  for (const auto& row : rows.rows) {
    const double amount = StringToFloat64(row.at("amount"));
    double rowNet = amount;
    // The shares of reseller and referrer are kept in the row's config and come off the net figure
    // only: an amount of 100 with shares of 10 and 5 adds 100 to the first sum and 85 to the
    // second.
    for (const char* key : {"reseller_revenue", "referral_revenue"}) {
      std::string v = baselib::json::GetValue(row.at("config"), key);
      if (IsNumber(v)) rowNet -= StringToFloat64(v);
    }
    const double stime = StringToFloat64(row.at("stime"));
    const double etime = StringToFloat64(row.at("etime"));
    all += amount;
    net += rowNet;
    // A row's whole net amount goes to one period and is not split by elapsed time. With now at
    // 150, a row from 100 to 200 counts fully as running.
    if (stime > now) ahead += rowNet;
    if (stime < now && now < etime) running += rowNet;
    if (etime < now) past += rowNet;
  }
  return SumText(all) + "|" + SumText(net) + "|" + SumText(ahead) + "|" + SumText(running) + "|" + SumText(past);
}

std::string CountAction(const Caller& c) {
  if (!c.adminMode) return "";
  // The table entry names no right for this action because the right depends on p1. An unknown
  // kind answers empty before any right is looked up.
  const char* right = c.p1 == "coupons" ? "coupon" : c.p1 == "referral" ? "referral" : c.p1 == "income" ? "report" : "";
  if (*right == '\0') return "";
  const ZD::AdminRight held = c.Right(right);
  if (!held.error.empty()) return "-1|" + held.error;
  if (!held.allowed) return "";
  if (c.p1 == "coupons") return CouponUses(c);
  if (c.p1 == "referral") return ReferralFigures(c);
  return IncomeFigures(c.id, c.p2);
}

}  // namespace Ajax
