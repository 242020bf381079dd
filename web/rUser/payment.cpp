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

// A number for a new top-up that no journal row carries yet. Order numbers
// have three random digits a second, so under load two rows of one second
// share one now and then; a top-up's notification names its row by number
// alone, so its number is drawn again while it is taken.
std::string FreshTopUpNumber() {
  std::string number = baselib::common::Get_Order_ID_Rand();
  for (int i = 0; i < 20; ++i) {
    auto used = baselib::mysql::SingleValue2("SELECT COUNT(*) FROM pays WHERE orderid=?", {number});
    if (!used.error.empty() || used.value == "0") break;
    number = baselib::common::Get_Order_ID_Rand();
  }
  return number;
}

std::string TopUp(ResponseWriter& w, Request& r, const std::string& userid) {
  std::string pmid = NumberValue(r, "pmid");
  if (pmid.empty()) pmid = "0";
  TopUpAmount amount = ReadTopUpAmount(NumberValue(r, "amount"), ZD::ReadConfig("topup_max_amount"));
  if (!amount.error.empty()) return amount.error;

  const std::string orderid = FreshTopUpNumber();
  rModule::ModuleMap map = {{"action", "get_url"},
                            {"orderid", orderid},
                            {"pmid", pmid},
                            {"amount", amount.amount},
                            {"title", ZD::ReadConfig("site_name")},
                            {"userID", userid}};
  std::string reply = rModule::Action(w, r, "getPaymentResponse", map);
  if (!reply.starts_with("0|")) return reply;
  // The row the module's complete callback books: pending, with the amount
  // the module was asked for.
  std::string error = baselib::mysql::ExecuteSql(
      "INSERT INTO pays (orderid, userid, amount, type, pmid, config, time) VALUES (?, ?, ?, 6, ?, '', ?)",
      {orderid, userid, amount.amount, pmid, baselib::common::ConverSqlTime()});
  return error.empty() ? reply : "-1|" + error;
}

std::string VerifyPay(const Request& r, const std::string& userid) {
  const std::string orderid = NumberValue(r, "orderid");
  if (orderid.empty()) return "-1";
  std::string amount = baselib::mysql::SingleValue(
      "SELECT amount FROM pays WHERE orderid=? AND userid=? AND type=6 AND status>0", {orderid, userid});
  return !amount.empty() && baselib::common::IsNum(amount) ? amount : "-1";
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
