/*
 * Checks a commission withdrawal and books it in the database. Withdraw turns the typed amount
 * into whole cents, compares it with the minimum for the chosen destination and then works inside
 * WithReferrer, where the figures are read and changed through one transaction. From there
 * ToBalance settles the sum at once, while ToAccount files a row with status 0 that blocks further
 * outside payouts until its status changes. Both raise the stored withdrawn sum first and hand
 * back "" on success or the error text.
 */
#include "web/rUser/referral_withdraw.h"

#include <optional>

#include "baselib/common/patterns.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "web/rModule/balance_moves.h"
#include "web/rModule/money_cents.h"
#include "web/rUser/referral_account.h"

namespace rUser::referral {
namespace {

using baselib::mysql::Tx;

// These refusals already carry the "-1|" prefix, by which Withdraw tells them from bare error
// texts at its end.
constexpr char kInvalidAmount[] = "-1|Invalid amount";
constexpr char kBelowMinimum[] = "-1|Not less than the minimum amount";
constexpr char kPending[] = "-1|A request is being processed";
constexpr char kAboveAvailable[] = "-1|Not more than the available amount";

// A minimum of the setting in cents; 0 when missing or no number.
int64_t MinimumCents(const std::string& referralConfig, const char* key) {
  // A missing or unreadable minimum thus sets no lower limit; the test for an amount above 0 in
  // Withdraw still holds.
  const std::string text = baselib::json::GetValue(referralConfig, key);
  std::optional<int64_t> cents = baselib::common::IsNum(text) ? rModule::ParseCents(text) : std::nullopt;
  return cents.value_or(0);
}

// The move to the balance: the withdrawn sum, a settled payout row, the
// journal row and the balance, all with the same amount text.
std::string ToBalance(Tx& tx, const std::string& userId, const std::string& amount, double withdrew,
                      const std::string& now) {
  // withdrew is the new running sum and not this withdrawal: 30 taken earlier plus 20 now stores
  // 50.
  if (std::string e = StoreFigure(tx, userId, "commision_withdrew", withdrew); !e.empty()) return e;
  // Status 1 marks the row as settled, so the search for pending requests in Withdraw does not
  // find it.
  auto paid = tx.Exec("INSERT INTO referralpay (userid, amount, payto, status, remark, time) VALUES (?, ?, ?, 1, '', ?)",
                      {userId, amount, kToBalance, now});
  if (!paid.error.empty()) return paid.error;
  std::string error;
  // The credit has to come before the journal row, which records the balance text returned here.
  const std::string balance = rModule::CreditBalance(tx, userId, amount, error);
  if (!error.empty()) return error;
  auto journal = tx.Exec(
      "INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) "
      "VALUES (?, ?, ?, 'Turn money to account', 1, 3, ?, ?)",
      {baselib::common::Get_Order_ID_Rand(), userId, amount, balance, now});
  return journal.error;
}

// A payout request to an outside account, pending until the console pays it.
std::string ToAccount(Tx& tx, const std::string& userId, const std::string& amount, const std::string& payto,
                      double withdrew, const std::string& now) {
  // The withdrawn sum grows when the request is filed, not when it is paid, so the money counts as
  // taken while the row is pending.
  if (std::string e = StoreFigure(tx, userId, "commision_withdrew", withdrew); !e.empty()) return e;
  auto filed = tx.Exec(
      "INSERT INTO referralpay (userid, amount, payto, status, remark, time) VALUES (?, ?, ?, 0, ?, ?)",
      {userId, amount, baselib::common::CheckRune(payto, 255),
       baselib::common::CheckRune("Withdraw [" + amount + "] to Alipay [" + payto + "]", 255), now});
  return filed.error;
}

}  // namespace

std::string Withdraw(const std::string& userId, const std::string& amount, const std::string& payto) {
  std::optional<int64_t> cents = baselib::common::IsNum(amount) ? rModule::ParseCents(amount) : std::nullopt;
  if (!cents || *cents <= 0) return kInvalidAmount;
  const bool toBalance = payto == kToBalance;
  const baselib::mysql::TextResult setting = ReferralConfig();
  if (!setting.error.empty()) return "-1|" + setting.error;
  const std::string& config = setting.value;
  if (*cents < MinimumCents(config, toBalance ? "min_trans" : "min_pay")) return kBelowMinimum;
  // The text for the rows and the value for the sums both come from the rounded cents, not from
  // what was typed. 1234 cents become 12.34 in the calculation.
  const std::string amountText = rModule::FormatCents(*cents);
  const double amountValue = static_cast<double>(*cents) / 100;

  // The pending test, the reading of the figures and the writes share one guarded run. Reading the
  // figures before it would let two requests both pass on the same old sum.
  const std::string failed = WithReferrer(userId, [&](Tx& tx) -> std::string {
    // Only outside payouts wait for one another; a move to the balance is allowed while a request
    // is pending.
    if (!toBalance) {
      auto pending = tx.Query("SELECT id FROM referralpay WHERE userid=? AND status=0 LIMIT 1", {userId});
      if (!pending.error.empty()) return pending.error;
      if (!pending.rows.empty()) return kPending;
    }
    std::string error;
    const Figures f = ReadFigures(tx, userId, error);
    if (!error.empty()) return error;
    // An amount equal to the available sum passes, so the whole commission can be taken at once.
    if (amountValue > f.Available()) return kAboveAvailable;
    const std::string now = baselib::common::ConverSqlTime();
    const double withdrew = f.withdrew + amountValue;
    return toBalance ? ToBalance(tx, userId, amountText, withdrew, now)
                     : ToAccount(tx, userId, amountText, payto, withdrew, now);
  });
  if (failed.empty()) return "0";
  // kPending goes out unchanged, while a database error such as "timeout" becomes "-1|timeout".
  return failed.starts_with("-1|") ? failed : "-1|" + failed;
}

}  // namespace rUser::referral
