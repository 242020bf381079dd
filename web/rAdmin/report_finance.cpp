// The finance month records and the finance summary.
#include <map>
#include <vector>

#include "baselib/common/number_readers.h"
#include "baselib/mysql/mysql.h"
#include "web/Ajax/income_figures.h"
#include "web/rAdmin/report_figures.h"
#include "web/rAdmin/report_months.h"
#include "web/rAdmin/report_records.h"

namespace rAdmin {
namespace {

using baselib::json::StringMap;

// The three top-up sums of the window: balance changes by an administrator
// (5), online top-ups (6) and recharge cards (7) together, 5 alone, 7 alone.
// Each as the database prints it, "0" when there is no row. A sum below 1
// stays as it is: a month of small top-ups or of corrections is not empty.
void AddPrepaid(StringMap& config, int64_t start, int64_t end) {
  baselib::mysql::RowsResult rows = baselib::mysql::ExecuteSqlRs(
      "SELECT SUM(CASE WHEN type IN (5, 6, 7) THEN amount END) AS prepaid, "
      "SUM(CASE WHEN type = 5 THEN amount END) AS prepaid_manual, "
      "SUM(CASE WHEN type = 7 THEN amount END) AS prepaid_card "
      "FROM pays WHERE status > 0 AND time >= ? AND time < ?",
      {start, end});
  for (const char* key : {"prepaid", "prepaid_manual", "prepaid_card"}) {
    config[key] = rows.rows.empty() ? "" : SumOrZero(rows.rows.front()[key]);
  }
}

// prepaid_<pmid> for every payment key: online top-ups by payment module.
void AddPrepaidByModule(StringMap& config, const std::vector<std::string>& paymentKeys, int64_t start,
                        int64_t end) {
  baselib::mysql::RowsResult rows = baselib::mysql::ExecuteSqlRs(
      "SELECT pmid, SUM(amount) AS amount FROM pays WHERE status > 0 AND type = 6 AND time >= ? AND time < ? "
      "GROUP BY pmid",
      {start, end});
  std::map<std::string, std::string> byModule;
  for (auto& row : rows.rows) byModule[row["pmid"]] = row["amount"];
  for (const std::string& pmid : paymentKeys) {
    auto it = byModule.find(pmid);
    config["prepaid_" + pmid] = !rows.error.empty() ? "" : it == byModule.end() ? "0" : SumOrZero(it->second);
  }
}

struct Keys {
  std::vector<std::string> payments;  // "0" and the payment module records' ids
  std::vector<std::string> types;     // product type ids by sort
  std::string error;
};

Keys ReadKeys() {
  Keys keys;
  baselib::mysql::RowsResult modules =
      baselib::mysql::ExecuteSqlRs("SELECT id FROM sysconfig WHERE type = 1 ORDER BY id ASC");
  if (!modules.error.empty()) {
    keys.error = modules.error;
    return keys;
  }
  keys.payments.push_back("0");
  for (auto& row : modules.rows) keys.payments.push_back(row["id"]);
  baselib::mysql::RowsResult types =
      baselib::mysql::ExecuteSqlRs("SELECT id FROM producttype ORDER BY sort ASC, id ASC");
  if (!types.error.empty()) {
    keys.error = types.error;
    return keys;
  }
  for (auto& row : types.rows) keys.types.push_back(row["id"]);
  return keys;
}

StringMap MonthFigures(const MonthWindow& month, const Keys& keys) {
  StringMap config;
  AddPrepaid(config, month.start, month.end);
  AddPrepaidByModule(config, keys.payments, month.start, month.end);
  config["income"] = IncomeIn("0", month.start, month.end);
  // income_<n>: n counts the types in their sort order, from 1.
  for (size_t n = 0; n < keys.types.size(); ++n) {
    config["income_" + std::to_string(n + 1)] = IncomeIn("-" + keys.types[n], month.start, month.end);
  }
  config["month"] = month.label;
  return config;
}

std::string PrepaidSince(int64_t start) {
  return SelectSum("SELECT SUM(amount) AS v FROM pays WHERE status > 0 AND type IN (5, 6, 7) AND time >= ?", {start});
}

}  // namespace

std::string IncomeIn(const std::string& scope, int64_t start, int64_t end) {
  // The income figures count strictly between their bounds; times are
  // whole seconds, so starting one second early takes in the window's
  // first second.
  return Ajax::IncomeFigures(scope, "product_" + std::to_string(start - 1) + "_" + std::to_string(end));
}

std::string RefreshFinanceReports(bool restart, int64_t now) {
  if (restart) {
    std::string err = baselib::mysql::ExecuteSql("DELETE FROM reports WHERE type = ?", {kFinanceRecord});
    if (!err.empty()) return "-1|" + err;
  }
  Keys keys = ReadKeys();
  if (!keys.error.empty()) return "-1|" + keys.error;
  for (int i = -18; i <= 0; ++i) {
    const MonthWindow month = MonthAt(now, i);
    const std::string id = FindMonthRecord(kFinanceRecord, month.key);
    // The history grows forward: older months are kept up to date once
    // they have a record, and never created.
    if (id.empty() && i < -1) continue;
    std::string err = WriteRecord(id, kFinanceRecord, "0", month.key, MonthFigures(month, keys));
    if (!err.empty()) return "-1|" + err;
  }
  return "0";
}

std::string FinanceSummaryJson(int64_t now) {
  const int64_t midnight = LocalMidnight(now);
  const MonthWindow month = MonthAt(now, 0);
  StringMap summary{
      {"prepaid_today", PrepaidSince(midnight)},
      {"prepaid_month", PrepaidSince(month.start)},
      {"prepaid_year", PrepaidSince(YearStart(now))},
      {"income_today", IncomeIn("0", midnight, midnight + 86400)},
      {"income_month", IncomeIn("0", month.start, month.end)},
  };
  return baselib::json::Serialize(summary).bytes;
}

}  // namespace rAdmin
