// c=finance: the finance page and the redemption of a gift card.
#include <string>

#include "baselib/common/random_texts.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/read_tp.h"
#include "web/rModule/balance_moves.h"
#include "web/rModule/money_cents.h"
#include "web/rUser/finance.h"
#include "web/rUser/gift_card_code.h"

namespace rUser {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;
using baselib::mysql::Tx;

constexpr char kInvalidCard[] = "-1|Invalid card number";
constexpr char kExpiredCard[] = "-1|Card number expired";

std::string FinancePage(const std::string& userid) {
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT balance, total FROM users WHERE id=?", {userid});
  std::string balance = "0.0", total = "0.0";
  if (rs.error.empty() && rs.rows.size() == 1) {
    balance = rs.rows.front()["balance"];
    total = rs.rows.front()["total"];
  }
  std::string page = ZD::ReadTP("user", "finance");
  page = baselib::common::ReplaceAll(page, "{$zerdak_balance}", balance);
  return baselib::common::ReplaceAll(page, "{$zerdak_total}", total);
}

// Redeems the card in one transaction: the card is claimed by a conditional
// update (free and unused, one row changed) before the balance moves, so the
// same card redeemed twice at once credits once; the credit and its journal
// row go with the claim or not at all.
std::string Redeem(const std::string& code, const std::string& userid) {
  std::string reply;
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    reply = kInvalidCard;
    // The code as typed, or in its grouped form when it was typed without
    // (or with misplaced) dashes.
    const std::string grouped = GroupedCardCode(code);
    auto card = tx.Query(
        "SELECT id, cardcode, amount, stime, etime FROM giftcard WHERE cardcode IN (?, ?) AND userid=0 AND status=0 "
        "ORDER BY id LIMIT 1",
        {code, grouped.empty() ? code : grouped});
    if (!card.error.empty()) return card.error;
    if (card.rows.empty()) return "";
    auto& row = card.rows.front();
    const long long now = baselib::common::Get_timestamp();
    if (now < baselib::common::StringToInt64(row["stime"]) || baselib::common::StringToInt64(row["etime"]) < now) {
      reply = kExpiredCard;
      return "";
    }
    auto amount = rModule::ParseCents(row["amount"]);
    if (!amount) return "card " + row["id"] + " has no readable amount";
    const std::string amountText = rModule::FormatCents(*amount);

    auto claim = tx.Exec("UPDATE giftcard SET userid=?, status=1 WHERE id=? AND userid=0 AND status=0",
                         {userid, row["id"]});
    if (!claim.error.empty()) return claim.error;
    if (claim.affected != 1) return "";  // redeemed by another request meanwhile

    std::string creditError;
    const std::string balance = rModule::CreditBalance(tx, userid, amountText, creditError);
    if (!creditError.empty()) return creditError;
    auto journal = tx.Exec(
        "INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) VALUES (?, ?, ?, ?, 1, 7, ?, ?)",
        {baselib::common::Get_Order_ID_Rand(), userid, amountText, "使用充值卡充值，卡号：[" + row["cardcode"] + "]", balance, now});
    if (!journal.error.empty()) return journal.error;
    reply = "0|" + amountText;
    return "";
  });
  return error.empty() ? reply : "-1|" + error;
}

// A typed code in its one form; "" unless it is made of what card codes are
// made of (letters, digits and "-"), which the look-up takes as it stands.
std::string CardCode(const Request& r) {
  std::string code = NormaliseCardCode(r.FormValue("cardcode"));
  for (char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return "";
  }
  return code;
}

std::string CardPay(const Request& r, const std::string& userid) {
  const std::string code = CardCode(r);
  if (code.empty()) return kInvalidCard;
  return Redeem(code, userid);
}

}  // namespace

std::string FinanceForm(ResponseWriter& w, Request& r) {
  const std::string userid = ZD::GetUCS(w, r, "zduss", 1);
  if (userid == "0") return "";
  if (r.method != "POST") return FinancePage(userid);
  if (r.FormValue("at") == "cardpay") w.Write(CardPay(r, userid));
  return "";
}

}  // namespace rUser
