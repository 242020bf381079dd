/*
 * Keeps a referrer's commission total and withdrawn sum as texts in userfield and credits
 * commission for the paid periods of the users he referred. Changes run inside WithReferrer, which
 * locks his users row before the figure rows are read. RunCommission then creates missing figures,
 * walks the periods of each product type, and writes each credit mark and the raised total in the
 * same transaction, so that they are kept or lost together.
 */
#include "web/rUser/referral_account.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "baselib/json/number_format.h"

namespace rUser::referral {
namespace {

using baselib::mysql::Tx;

// Both names are stored data, so they must stay letter for letter as they are or existing rows are
// no longer found.
constexpr char kTotal[] = "commision_total";
constexpr char kWithdrew[] = "commision_withdrew";

// A rate in percent as the setting or a product stores it; 0 when no number.
double ReadRate(const std::string& text) {
  return baselib::common::IsNum(text) ? baselib::common::StringToFloat64(text) : 0;
}

// The rate of a period of product pid: the product's own referralrate, or
// the type's rate when that is "0", missing or no number; nullopt when the
// product earns no commission (a negative rate).
std::optional<double> PeriodRate(Tx& tx, const std::string& pid, double typeRate, std::string& error) {
  auto product = tx.Query("SELECT sconfig FROM products WHERE id=?", {pid});
  if (!product.error.empty()) {
    error = product.error;
    return std::nullopt;
  }
  const std::string own =
      product.rows.empty() ? "" : baselib::json::GetValue(product.rows.front()["sconfig"], "referralrate");
  if (own == "0" || !baselib::common::IsNum(own)) return typeRate;
  const double rate = baselib::common::StringToFloat64(own);
  // No rate with an empty error means that the period is skipped; no rate with error set means
  // that the read failed. The caller therefore has to test error first.
  if (rate < 0) return std::nullopt;
  return rate;
}

// The order by id decides which of several rows of one name FiguresOf takes. ReadFigures adds the
// row lock to this text, and StoredFigures runs it as it is.
constexpr char kFiguresQuery[] =
    "SELECT name, value FROM userfield WHERE userid=? AND type=0 AND name IN (?, ?) ORDER BY id";

// The figures of the rows in id order: the first row of a name counts, as
// everywhere else that reads them.
Figures FiguresOf(baselib::mysql::Rows rows) {
  Figures f;
  for (auto& row : rows) {
    // The has flags keep a later duplicate from replacing the first: totals "10" and then "25"
    // give 10.
    if (row["name"] == kTotal && !f.hasTotal) {
      f.hasTotal = true;
      f.total = ReadFigure(row["value"]);
    } else if (row["name"] == kWithdrew && !f.hasWithdrew) {
      f.hasWithdrew = true;
      f.withdrew = ReadFigure(row["value"]);
    }
  }
  return f;
}

}  // namespace

baselib::mysql::TextResult ReferralConfig() {
  return baselib::mysql::SingleValue2("SELECT config FROM sysconfig WHERE type=0 AND ename='referral' ORDER BY id LIMIT 1");
}

double ReadFigure(const std::string& text) {
  std::string_view digits = text;
  // from_chars takes no leading plus sign, so one is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be one finite number: "1.5e+06" gives 1500000, while "12abc" gives 0.
  // from_chars also accepts "inf" and "nan", which the last test turns into 0.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return 0;
  return value;
}

std::string MoneyText(double value) { return baselib::json::FormatGeneral(value); }

std::string WithReferrer(const std::string& referrerId, const std::function<std::string(Tx&)>& body) {
  return baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    // The users row serves as the lock because it exists even before the figure rows do, so two
    // runs cannot both find the figures missing and create them twice.
    auto guard = tx.Query("SELECT id FROM users WHERE id=? FOR UPDATE", {referrerId});
    if (!guard.error.empty()) return guard.error;
    if (guard.rows.empty()) return "referrer not found";
    // An error text returned by body undoes the transaction and an empty one commits it.
    return body(tx);
  });
}

Figures ReadFigures(Tx& tx, const std::string& referrerId, std::string& error) {
  auto rows = tx.Query(std::string(kFiguresQuery) + " FOR UPDATE", {referrerId, kTotal, kWithdrew});
  if (!rows.error.empty()) {
    // The empty figures returned with an error look like those of a referrer without any rows, so
    // callers must test error before using them.
    error = rows.error;
    return {};
  }
  return FiguresOf(rows.rows);
}

Figures StoredFigures(const std::string& referrerId) {
  return FiguresOf(baselib::mysql::ExecuteSqlRs(kFiguresQuery, {referrerId, kTotal, kWithdrew}).rows);
}

std::string CreateMissingFigures(Tx& tx, const std::string& referrerId, Figures& figures) {
  if (!figures.hasWithdrew) {
    // Payouts made before this row existed must count as withdrawn: payouts of 30 and 12.5 give
    // "42.5". With a new total of 0, Available() is then -42.5 until commission is credited.
    auto paid = tx.Query("SELECT COALESCE(SUM(amount), 0) AS paid FROM referralpay WHERE userid=?", {referrerId});
    if (!paid.error.empty()) return paid.error;
    const double withdrew = paid.rows.empty() ? 0 : ReadFigure(paid.rows.front()["paid"]);
    auto made = tx.Exec("INSERT INTO userfield (userid, type, sid, name, value) VALUES (?, 0, 0, ?, ?)",
                        {referrerId, kWithdrew, MoneyText(withdrew)});
    if (!made.error.empty()) return made.error;
    figures.hasWithdrew = true;
    figures.withdrew = withdrew;
  }
  if (!figures.hasTotal) {
    auto made = tx.Exec("INSERT INTO userfield (userid, type, sid, name, value) VALUES (?, 0, 0, ?, '0')",
                        {referrerId, kTotal});
    if (!made.error.empty()) return made.error;
    figures.hasTotal = true;
    figures.total = 0;
  }
  return "";
}

std::string StoreFigure(Tx& tx, const std::string& referrerId, const std::string& name, double value) {
  // This writes to all rows of the name, so duplicates end up holding the same value.
  auto stored = tx.Exec("UPDATE userfield SET value=? WHERE userid=? AND type=0 AND name=?",
                        {MoneyText(value), referrerId, name});
  if (!stored.error.empty()) return stored.error;
  if (stored.affected > 0) return "";
  // No row yet, or it already held this text: only the first needs one.
  auto count = tx.Query("SELECT COUNT(*) AS n FROM userfield WHERE userid=? AND type=0 AND name=?",
                        {referrerId, name});
  if (!count.error.empty()) return count.error;
  // The row is there and already held this text; an insert would add a duplicate.
  if (!count.rows.empty() && count.rows.front()["n"] != "0") return "";
  auto made = tx.Exec("INSERT INTO userfield (userid, type, sid, name, value) VALUES (?, 0, 0, ?, ?)",
                      {referrerId, name, MoneyText(value)});
  return made.error;
}

std::string EnsureFigures(const std::string& referrerId) {
  return WithReferrer(referrerId, [&](Tx& tx) -> std::string {
    std::string error;
    Figures f = ReadFigures(tx, referrerId, error);
    if (!error.empty()) return error;
    return CreateMissingFigures(tx, referrerId, f);
  });
}

int64_t FreezeCutoff(const std::string& referralConfig, int64_t now) {
  const std::string freeze = baselib::json::GetValue(referralConfig, "freeze");
  // The setting is in days: "1.5" gives 129600 seconds, so periods must have started more than a
  // day and a half before now.
  const double days = baselib::common::IsNum(freeze) ? baselib::common::StringToFloat64(freeze) : 0;
  // A setting of absurd length still gives a time, not an overflow.
  const double seconds = std::clamp(days * 86400, -1e15, 1e15);
  // clamp lets a NaN through, and converting one to an integer is undefined, so it counts as no
  // freeze time.
  return now - static_cast<int64_t>(std::isnan(seconds) ? 0 : seconds);
}

CommissionOutcome RunCommission(const std::string& referrerId, const std::string& referralConfig,
                                const CommissionRules& rules) {
  CommissionOutcome out;
  const std::string failed = WithReferrer(referrerId, [&](Tx& tx) -> std::string {
    out = CommissionOutcome{};  // a rerun after a deadlock starts afresh
    std::string error;
    Figures f = ReadFigures(tx, referrerId, error);
    if (!error.empty()) return error;
    if (std::string made = CreateMissingFigures(tx, referrerId, f); !made.empty()) return made;
    // A recompute builds the sum from zero; f.total keeps the stored one for a run that credits
    // nothing.
    double total = rules.recompute ? 0 : f.total;

    auto types = tx.Query("SELECT id FROM producttype ORDER BY id");
    if (!types.error.empty()) return types.error;
    for (auto& type : types.rows) {
      const double typeRate = ReadRate(baselib::json::GetValue(referralConfig, "commission_" + type["id"]));
      auto periods = tx.Query(
          "SELECT id, amount, config, pid FROM consumers WHERE stime<? AND ptid=? AND userid IN "
          "(SELECT id FROM users WHERE referral=?) ORDER BY id",
          {rules.cutoff, type["id"], referrerId});
      if (!periods.error.empty()) return periods.error;
      for (auto& period : periods.rows) {
        const std::optional<double> rate = PeriodRate(tx, period["pid"], typeRate, error);
        if (!error.empty()) return error;
        if (!rate) continue;
        const std::string& config = period["config"];
        // Only a mark above 0 counts as credited. A period marked with 0 is taken up again by each
        // later run and earns commission if its rate has risen by then.
        if (!rules.recompute && !config.empty() &&
            ReadFigure(baselib::json::GetValue(config, "referral_revenue")) > 0) {
          continue;
        }
        // The whole config is parsed and written back, so its other members survive the new mark.
        // An empty config starts as an empty object.
        auto [members, bad] = baselib::json::Deserialize2(config.empty() ? "{}" : config);
        if (!bad.empty()) {
          // Periods credited so far stay credited: the transaction commits.
          out.error = bad;
          break;
        }
        // An amount of 200 at a rate of 5 gives 10. The result is not rounded.
        const double commission = baselib::common::StringToFloat64(period["amount"]) * *rate / 100;
        // A negative amount would be "credited" again by every run and wear
        // the total down; such a period earns nothing.
        if (commission < 0) continue;
        members["referral_revenue"] = MoneyText(commission);
        auto text = baselib::json::Serialize(members);
        if (!text.error.empty()) return text.error;
        auto marked = tx.Exec("UPDATE consumers SET config=? WHERE id=?", {text.bytes, period["id"]});
        if (!marked.error.empty()) return marked.error;
        total += commission;
        // The total is stored after every credited period, not once at the end, because an
        // unreadable config ends the run early and still commits: the stored total must then match
        // the marks already written.
        if (std::string stored = StoreFigure(tx, referrerId, kTotal, total); !stored.empty()) return stored;
        ++out.credited;
      }
      // The break above leaves only the period loop; this one stops the remaining product types
      // too.
      if (!out.error.empty()) break;
    }
    // A recompute that credited nothing has not touched the stored total, so that one is reported
    // instead of 0.
    out.total = (out.credited > 0 || !rules.recompute) ? total : f.total;
    return "";
  });
  // The transaction was undone, so the total and count gathered on the way are dropped and only
  // the error is returned.
  if (!failed.empty()) {
    out = CommissionOutcome{};
    out.error = failed;
  }
  return out;
}

}  // namespace rUser::referral
