// c=payment: payment methods, top-up requests and the poll for a booked top-up.
#include <string>

#include "baselib/common/patterns.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/settings.h"
#include "web/rModule/action.h"
#include "web/rUser/finance.h"
#include "web/rUser/topup_amount.h"

namespace rUser {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;

constexpr char kNoMethods[] = R"([{"isEmpty":"true"}])";

// A form value after the input sanitiser when it passes the number test, else "".
std::string NumberValue(const Request& r, const char* name) {
  std::string value = baselib::common::ConvertString(r.FormValue(name));
  return baselib::common::IsNum(value) ? value : "";
}

std::string PaymentMethods() {
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT id, name, value, remark FROM sysconfig WHERE type=1 AND status IN (1, 2) ORDER BY sort, id");
  if (rs.rows.empty()) return kNoMethods;
  std::string out = "[";
  for (auto& row : rs.rows) {
    const std::string module = baselib::json::GetValue(row["value"], "module");
    std::string name = baselib::common::ReplaceAll(module, "/modules/payment/", "");
    name = baselib::common::ReplaceAll(name, "/mapi.go", "");
    auto object = baselib::json::Serialize(baselib::json::StringMap{
        {"id", row["id"]}, {"name", row["name"]}, {"remark", row["remark"]}, {"module", module}, {"modulename", name}});
    if (out.size() > 1) out += ",";
    out += object.bytes;
  }
  return out + "]";
}

// The pending row of a new top-up, which the module's complete callback
// books, written before the module is asked for the payment address so that
// it holds its order number: numbers have three random digits a second, and
// two top-ups of one second may draw the same one, while a notification
// names its top-up by number alone. A row is kept only when no other row
// has its number (when two writers meet, both draw again). Its id, or ""
// with error set.
struct PendingTopUp {
  std::string id, orderid;
};

PendingTopUp WritePendingTopUp(const std::string& userid, const std::string& amount, const std::string& pmid,
                               std::string& error) {
  for (int i = 0; i < 20; ++i) {
    const std::string orderid = baselib::common::Get_Order_ID_Rand();
    auto written = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO pays (orderid, userid, amount, type, pmid, config, time) VALUES (?, ?, ?, 6, ?, '', ?)",
        {orderid, userid, amount, pmid, baselib::common::ConverSqlTime()});
    if (!written.error.empty()) {
      error = written.error;
      return {};
    }
    const std::string id = std::to_string(written.insertId);
    auto shared = baselib::mysql::SingleValue2("SELECT COUNT(*) FROM pays WHERE orderid=?", {orderid});
    if (shared.error.empty() && shared.value == "1") return {id, orderid};
    baselib::mysql::ExecuteSql("DELETE FROM pays WHERE id=? AND status=0", {id});
    if (!shared.error.empty()) {
      error = shared.error;
      return {};
    }
  }
  error = "no free order number";
  return {};
}

std::string TopUp(ResponseWriter& w, Request& r, const std::string& userid) {
  std::string pmid = NumberValue(r, "pmid");
  if (pmid.empty()) pmid = "0";
  // An unread maximum is no maximum: the top-up waits for the database.
  const baselib::mysql::TextResult maximum = ZD::ReadConfigChecked("topup_max_amount");
  if (!maximum.error.empty()) return "-1|" + maximum.error;
  TopUpAmount amount = ReadTopUpAmount(NumberValue(r, "amount"), maximum.value);
  if (!amount.error.empty()) return amount.error;

  std::string error;
  const PendingTopUp pending = WritePendingTopUp(userid, amount.amount, pmid, error);
  if (!error.empty()) return "-1|" + error;
  rModule::ModuleMap map = {{"action", "get_url"},
                            {"orderid", pending.orderid},
                            {"pmid", pmid},
                            {"amount", amount.amount},
                            {"title", ZD::ReadConfig("site_name")},
                            {"userID", userid}};
  std::string reply = rModule::Action(w, r, "getPaymentResponse", map);
  // A refused top-up leaves no row (nothing can have paid it).
  if (!reply.starts_with("0|")) baselib::mysql::ExecuteSql("DELETE FROM pays WHERE id=? AND status=0", {pending.id});
  return reply;
}

std::string VerifyPay(const Request& r, const std::string& userid) {
  const std::string orderid = NumberValue(r, "orderid");
  if (orderid.empty()) return "-1";
  // A read that failed says so: "-1" alone means "not paid yet", and the
  // page keeps waiting on both.
  const baselib::mysql::TextResult amount = baselib::mysql::SingleValue2(
      "SELECT amount FROM pays WHERE orderid=? AND userid=? AND type=6 AND status>0", {orderid, userid});
  if (!amount.error.empty()) return "-1|" + amount.error;
  return !amount.value.empty() && baselib::common::IsNum(amount.value) ? amount.value : "-1";
}

}  // namespace

void PaymentForm(ResponseWriter& w, Request& r) {
  const std::string userid = ZD::GetUCS(w, r, "zduss", 1);
  if (userid == "0") return;
  const std::string at = r.FormValue("at");
  if (at == "select") {
    w.Write(PaymentMethods());
  } else if (at == "url") {
    w.Write(TopUp(w, r, userid));
  } else if (at == "verifypay") {
    w.Write(VerifyPay(r, userid));
  }
}

}  // namespace rUser
