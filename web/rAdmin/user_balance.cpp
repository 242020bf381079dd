// at=cb: staff set a user's balance and lifetime spending by hand. The
// change of the balance is booked as a journal row of type 5 in the same
// transaction, under the user row's lock, so that the balance always
// equals its journal, however many changes and orders run at once.
#include <cstdint>
#include <optional>
#include <string>

#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/admin_check.h"
#include "web/rAdmin/user_actions.h"
#include "web/rModule/balance_moves.h"
#include "web/rModule/money_cents.h"
#include "web/rService/journal_row.h"

namespace rAdmin {
namespace {

constexpr char kNoReason[] = "Description is empty";
constexpr char kInvalidAmount[] = "Invalid amount";
// The largest figure the balance and total columns hold, in cents.
constexpr int64_t kMaxCents = 9999999999999999;

// A posted figure in cents: a plain decimal number from 0 up to what the
// column holds (more than two decimals are rounded); nothing else.
std::optional<int64_t> Figure(Request& r, const char* name) {
  std::optional<int64_t> cents = rModule::ParseCents(r.FormValue(name));
  if (!cents || *cents < 0 || *cents > kMaxCents) return std::nullopt;
  return cents;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace

std::string ChangeBalance(const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string userid = Id(r, "userid");
  const std::string reason = Text(r, "remark");
  if (IsBlank(reason)) return ReplyError(w, kNoReason);
  const ZD::AdminRight right = ZD::CheckAdminRight(w, r, "balance", uid);
  if (!right.error.empty()) return ReplyError(w, right.error);
  if (!right.allowed) return ReplyError(w, kNoRightsText);
  // A figure that is no amount is refused rather than read as 0: a typo
  // must not wipe a balance.
  const std::optional<int64_t> balance = Figure(r, "balance");
  const std::optional<int64_t> total = Figure(r, "total");
  if (!balance || !total) return ReplyError(w, kInvalidAmount);
  const std::string newBalance = rModule::FormatCents(*balance);
  const std::string newTotal = rModule::FormatCents(*total);

  bool found = false;
  std::string error = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    found = false;
    auto user = tx.Query("SELECT balance, total FROM users WHERE id = ? FOR UPDATE", {userid});
    if (!user.error.empty()) return user.error;
    if (user.rows.empty()) return "";
    found = true;
    auto& row = user.rows.front();
    const int64_t old = rModule::ParseCents(row["balance"]).value_or(0);
    if (const int64_t change = *balance - old; change != 0) {
      const std::string remark =
          baselib::common::CheckRune(reason + "|Old{balance:" + row["balance"] + ",total:" + row["total"] +
                                         "} New{balance:" + newBalance + ",total:" + newTotal +
                                         "}|Operator ID #" + uid,
                                     250);
      const std::string amount = rModule::FormatCents(change);
      std::string moved;
      rModule::CreditBalance(tx, userid, amount, moved);
      if (!moved.empty()) return moved;
      std::string journal = rService::WriteJournalRow(tx, userid, amount, remark, "5",
                                                      std::to_string(baselib::common::Get_timestamp()));
      if (!journal.empty()) return journal;
    }
    return tx.Exec("UPDATE users SET total = ? WHERE id = ?", {newTotal, userid}).error;
  });
  if (!error.empty()) return ReplyError(w, error);
  if (!found) return ReplyError(w, kInvalidUserId);
  return Reply(w, "0");
}

}  // namespace rAdmin
