#include "web/rAdmin/referral_form.h"

#include <ctime>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/read_tp.h"
#include "web/rUser/referral_account.h"

namespace rAdmin {
namespace {

namespace referral = rUser::referral;
using baselib::mysql::ExecuteSql;
using baselib::mysql::Tx;

constexpr char kNotFound[] = "referrer not found";

std::string SaveConfig(ResponseWriter& w, Request& r) {
  // The stored settings are the starting point: a field the page does not
  // post (a commission rate of a type the form did not show, or a key an
  // add-on keeps here) stays as it was instead of being dropped.
  baselib::json::StringMap config;
  const auto stored = referral::ReferralConfig();
  if (!stored.error.empty()) return ReplyError(w, stored.error);
  if (!stored.value.empty()) {
    auto [parsed, error] = baselib::json::Deserialize2(stored.value);
    if (error.empty()) config = std::move(parsed);
  }
  for (const auto& [name, values] : r.postForm) {
    if (!values.empty()) config[name] = values.front();
  }
  config["min_pay"] = Number(r, "min_pay", "100");
  config["min_trans"] = Number(r, "min_trans", "100");
  config["freeze"] = Number(r, "freeze", "30");
  const std::string url = Text(r, "url");
  config["url"] = url.empty() ? "/" : url;
  auto text = baselib::json::Serialize(config);
  if (!text.error.empty()) return ReplyError(w, text.error);
  std::string error = ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 0 AND ename = 'referral'", {text.bytes});
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

// Marks a pending payout request paid and books it in the journal, under
// its referrer's guard. The status change is conditional, and the journal
// row follows only when it changed the row: two clicks (or twenty) on the
// same request book it once.
std::string Paid(ResponseWriter& w, Request& r) {
  const std::string rid = Number(r, "rid");
  if (rid == "0") return Reply(w, "0");
  auto request = baselib::mysql::ExecuteSqlRs("SELECT userid FROM referralpay WHERE id = ? AND status = 0", {rid});
  if (!request.error.empty()) return ReplyError(w, request.error);
  if (request.rows.empty()) return Reply(w, "0");
  const std::string referrer = request.rows.front()["userid"];
  auto pay = [&](Tx& tx) -> std::string {
    auto marked = tx.Exec("UPDATE referralpay SET status = 1 WHERE id = ? AND status = 0", {rid});
    if (!marked.error.empty()) return marked.error;
    if (marked.affected != 1) return "";
    auto booked = tx.Exec(
        "INSERT INTO pays (orderid, userid, amount, remark, status, type, time) "
        "SELECT ?, userid, amount, remark, 1, -3, ? FROM referralpay WHERE id = ?",
        {baselib::common::Get_Order_ID_Rand(), baselib::common::ConverSqlTime(), rid});
    return booked.error;
  };
  std::string error = referral::WithReferrer(referrer, pay);
  // A payout of a user who is gone is still paid out: it has no guard to take.
  if (error == kNotFound) error = baselib::mysql::WithTransaction(pay);
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string SetFigures(const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string userid = Number(r, "userid");
  const std::string rcc = Number(r, "rcc", "-1");
  const std::string rpc = Number(r, "rpc", "-1");
  if (rcc == "-1" || rpc == "-1") return ReplyError(w, "Invalid number");
  std::string error = referral::WithReferrer(userid, [&](Tx& tx) -> std::string {
    if (auto e = referral::StoreFigure(tx, userid, "commision_total", baselib::common::StringToFloat64(rcc));
        !e.empty()) {
      return e;
    }
    if (auto e = referral::StoreFigure(tx, userid, "commision_withdrew", baselib::common::StringToFloat64(rpc));
        !e.empty()) {
      return e;
    }
    auto logged = tx.Exec(
        "INSERT INTO logs (userid, serviceid, type, price, remark, status, time) VALUES (?, 0, -1, 0, ?, 1, ?)",
        {uid, "modify user #" + userid + " commision total=" + rcc + " withdrew=" + rpc,
         baselib::common::ConverSqlTime()});
    return logged.error;
  });
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string CommissionRun(ResponseWriter& w, Request& r) {
  const baselib::mysql::TextResult setting = referral::ReferralConfig();
  if (!setting.error.empty()) return ReplyError(w, setting.error);
  const std::string& config = setting.value;
  if (config.empty()) return Reply(w, "0");
  const std::string userid = Number(r, "userid");
  const std::string euserid = Number(r, "euserid");
  const int64_t batch = baselib::common::StringToInt64(Number(r, "rid"));
  const bool recompute = r.FormValue("update") == "1";
  if (batch < 1) return Reply(w, "0");
  std::string sql = "SELECT DISTINCT referral FROM users WHERE referral > 0 AND referral >= ?";
  baselib::mysql::Params params{userid};
  if (euserid != "0") {
    sql += " AND referral <= ?";
    params.emplace_back(euserid);
  }
  sql += " ORDER BY referral LIMIT ?";
  params.emplace_back(static_cast<long long>(batch));
  auto referrers = baselib::mysql::ExecuteSqlRs(sql, params);
  if (!referrers.error.empty()) return ReplyError(w, referrers.error);
  auto types = baselib::mysql::ExecuteSqlRs("SELECT id FROM producttype");
  if (!types.error.empty()) return ReplyError(w, types.error);
  if (referrers.rows.empty() || types.rows.empty()) return Reply(w, "0");
  const referral::CommissionRules rules{WholeDaysCutoff(config, baselib::common::Get_timestamp()), recompute};
  for (auto& row : referrers.rows) {
    // The same run as the client's, under the same per-referrer guard, so
    // both never credit one period twice.
    referral::CommissionOutcome run = referral::RunCommission(row["referral"], config, rules);
    if (!run.error.empty() && run.error != kNotFound) return ReplyError(w, run.error);
  }
  return Reply(w, "0");
}

std::string ListView(const std::string& c, Request& r) {
  const std::string userid = Number(r, "userid");
  const std::string status = Text(r, "status");
  ListSpec spec;
  spec.table = "referralpay";
  spec.columns = "id, userid, amount, payto, status, time, remark";
  spec.order = "id desc";
  spec.where.Numeric("userid", userid, "0").Numeric("status", status, "-1");
  spec.cells = [](baselib::mysql::Row& row) {
    // The button cell carries the row's remark in its name (escaped for
    // the attribute), so it is one of the row's own cells.
    return PlainCell(row["id"]) + Cell("userid", row["userid"]) + PlainCell(row["amount"]) +
           Cell("payto", Shown(row["payto"])) + "<td  class=\"ct\" name=\"status\">" + row["status"] + "</td>" +
           PlainCell(baselib::common::ConvertInt64ToTime_ymd_hms(row["time"])) + "<td class=\"mbtn\" name=\"" +
           Shown(row["remark"]) + "\"></td>";
  };
  spec.lastCell = " ";  // the button cell is part of the cells above
  spec.pagerUrl = PagerUrl(c, {{"userid", userid}, {"status", status}});
  return ListPage(ZD::ReadTP("admin_product_marketing", c), spec, r);
}

}  // namespace

int64_t WholeDaysCutoff(const std::string& referralConfig, int64_t now) {
  const std::string freeze = baselib::json::GetValue(referralConfig, "freeze");
  int64_t days = baselib::common::IsNum(freeze) ? baselib::common::StringToInt64(freeze) : 0;
  // Beyond a few thousand years the calendar cannot follow.
  if (days > 3650000 || days < -3650000) days = 0;
  std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_mday -= static_cast<int>(days);
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

std::string ReferralForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  if (!IsPost(r)) {
    // Every change of this page is a POST; a view never changes anything.
    if (!at.empty()) return "";
    return ListView(c, r);
  }
  if (at == "config") return SaveConfig(w, r);
  if (at == "paid") return Paid(w, r);
  if (at == "srpc") return SetFigures(uid, w, r);
  if (at == "update") return CommissionRun(w, r);
  return "";
}

}  // namespace rAdmin
