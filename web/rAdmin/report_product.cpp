// The product detail's statistics and the product's 12-month series.
#include <cmath>

#include "baselib/common/number_readers.h"
#include "baselib/json/number_format.h"
#include "baselib/mysql/mysql.h"
#include "web/rAdmin/report_figures.h"
#include "web/rAdmin/report_months.h"
#include "web/rAdmin/report_records.h"

namespace rAdmin {
namespace {

using baselib::json::StringMap;

// Has a lower bound only, so a row stamped later than now is counted too. A failed statement gives
// "", not "0".
std::string AmountSince(const std::string& id, int64_t start) {
  return SelectSum("SELECT SUM(amount) AS v FROM consumers WHERE pid = ? AND time >= ?", {id, start});
}

// (S - X) / S * 100 to two decimals, written shortest (100, 66.67, 0).
std::string KeepRate(int64_t services, int64_t expired) {
  // The caller must have ruled out services == 0, which would divide by zero. With 8 services of
  // which 3 expired: 5 / 8 * 100 = 62.5.
  double rate = static_cast<double>(services - expired) / static_cast<double>(services) * 100.0;
  return baselib::json::FormatGeneral(baselib::common::FloatRound(rate, 2));
}

}  // namespace

// Begins with all eight keys at "0", so the page finds each of them whatever the product. The
// queries beyond the first run only when the product has services; without one the amounts stay
// "0" too, even if consumers holds rows for it.
std::string ProductStatisticsJson(const std::string& id, int64_t now) {
  StringMap stats{{"keeprate", "0"},    {"user_count", "0"},   {"user_reseller", "0"}, {"user_referral", "0"},
                  {"amount_today", "0"}, {"amount_month", "0"}, {"amount_year", "0"},   {"amount", "0"}};
  const int64_t services =
      baselib::common::StringToInt64(baselib::mysql::SingleValue("SELECT COUNT(*) FROM services WHERE pid = ?", {id}));
  if (services > 0) {
    const int64_t expired = baselib::common::StringToInt64(
        baselib::mysql::SingleValue("SELECT COUNT(*) FROM services WHERE pid = ? AND status = 4", {id}));
    stats["keeprate"] = KeepRate(services, expired);
    // The IN test counts a user once, however many services of the product they own. The three
    // results are read by position below, so the order of the selected columns must stay as it is.
    std::vector<std::string> users = baselib::mysql::DualValue(
        "SELECT COUNT(*), COALESCE(SUM(reseller > 0), 0), COALESCE(SUM(referral > 0), 0) FROM users "
        "WHERE id IN (SELECT userid FROM services WHERE pid = ?)",
        3, {id});
    stats["user_count"] = users[0];
    stats["user_reseller"] = users[1];
    stats["user_referral"] = users[2];
    stats["amount_today"] = AmountSince(id, LocalMidnight(now));
    stats["amount_month"] = AmountSince(id, MonthAt(now, 0).start);
    stats["amount_year"] = AmountSince(id, YearStart(now));
    stats["amount"] = SelectSum("SELECT SUM(amount) AS v FROM consumers WHERE pid = ?", {id});
  }
  return baselib::json::Serialize(stats).bytes;
}

// Builds the text from the current month back to the one eleven months earlier. Each entry starts
// with ";", so the series does too. On 31 March 2024 the first entry is labelled 20240331 and the
// second 20240229, because February lacks a 31st.
std::string ProductSeries(const std::string& id, int64_t now) {
  std::string series;
  for (int j = 0; j < 12; ++j) {
    const MonthWindow month = MonthAt(now, -j);
    std::string income = IncomeIn(id, month.start, month.end);
    // The chart reads five figures; a failed query shows as a month of none.
    if (income.find('|') == std::string::npos || income.rfind("-1|", 0) == 0) income = "0|0|0|0|0";
    // The upper bound is exclusive, so a service stamped at midnight on the 1st is counted in one
    // month and not in two.
    std::string count = CountOrZero(baselib::mysql::SingleValue(
        "SELECT COUNT(*) FROM services WHERE pid = ? AND time >= ? AND time < ?", {id, month.start, month.end}));
    series += ";" + DayLabelIn(month, now) + "|" + count + "|" + income;
  }
  return series;
}

}  // namespace rAdmin
