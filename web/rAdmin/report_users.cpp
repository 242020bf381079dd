// The user summary and the user month records.
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/mysql/mysql.h"
#include "web/rAdmin/report_figures.h"
#include "web/rAdmin/report_months.h"
#include "web/rAdmin/report_records.h"

namespace rAdmin {
namespace {

using baselib::json::StringMap;
using baselib::mysql::Row;

// One row of figures; a failed query gives every figure as "".
Row FiguresRow(const std::string& sql, const baselib::mysql::Params& params) {
  baselib::mysql::RowsResult rows = baselib::mysql::ExecuteSqlRs(sql, params);
  if (!rows.error.empty() || rows.rows.empty()) return {};
  return rows.rows.front();
}

std::string Get(const Row& row, const char* column) {
  auto it = row.find(column);
  return it == row.end() ? "" : it->second;
}

StringMap Summary(int64_t now) {
  const int64_t midnight = LocalMidnight(now);
  Row row = FiguresRow(
      "SELECT COUNT(*) AS count, SUM(total) AS amount, COALESCE(SUM(vcount > 0), 0) AS active_count, "
      "COALESCE(SUM(reseller > 0), 0) AS reseller_count, COALESCE(SUM(referral > 0), 0) AS referral_count, "
      "COALESCE(SUM(regtime >= ?), 0) AS today_reg, COALESCE(SUM(logintime >= ?), 0) AS today_login FROM users",
      {midnight, midnight});
  StringMap config;
  for (const char* key : {"count", "amount", "active_count", "reseller_count", "referral_count", "today_reg",
                          "today_login"}) {
    config[key] = Get(row, key);
  }
  config["update"] = UpdateStamp(now);
  return config;
}

// A sum that is not a number (no user in the range, a failed query) is "0".
std::string AmountOrZero(const std::string& sum) { return baselib::common::IsNum(sum) ? sum : "0"; }

// The month's figures over the users with lo <= id <= hi, the id range of
// the month's registrations, and everyone registered up to hi.
StringMap MonthFigures(const MonthWindow& month, const std::string& lo, const std::string& hi) {
  Row row = FiguresRow(
      "SELECT COUNT(*) AS count, COALESCE(SUM(vcount > 0), 0) AS active_count, "
      "COALESCE(SUM(id >= ?), 0) AS month_count, "
      "COALESCE(SUM(id >= ? AND vcount > 0), 0) AS month_active_count, "
      "SUM(CASE WHEN id >= ? THEN total END) AS month_amount, "
      "COALESCE(SUM(id >= ? AND reseller > 0), 0) AS reseller_count, "
      "COALESCE(SUM(id >= ? AND vcount > 0 AND reseller > 0), 0) AS reseller_active_count, "
      "SUM(CASE WHEN id >= ? AND reseller > 0 THEN total END) AS reseller_amount, "
      "COALESCE(SUM(id >= ? AND referral > 0), 0) AS referral_count, "
      "COALESCE(SUM(id >= ? AND vcount > 0 AND referral > 0), 0) AS referral_active_count, "
      "SUM(CASE WHEN id >= ? AND referral > 0 THEN total END) AS referral_amount "
      "FROM users WHERE id <= ?",
      {lo, lo, lo, lo, lo, lo, lo, lo, lo, hi});
  StringMap config;
  for (const char* key : {"count", "active_count", "month_count", "month_active_count", "reseller_count",
                          "reseller_active_count", "referral_count", "referral_active_count"}) {
    config[key] = Get(row, key);
  }
  for (const char* key : {"month_amount", "reseller_amount", "referral_amount"}) {
    config[key] = AmountOrZero(Get(row, key));
  }
  config["month"] = month.label;
  return config;
}

}  // namespace

std::string RefreshUserReports(bool rebuild, int64_t now) {
  std::string summaryId;
  if (rebuild) {
    baselib::mysql::ExecuteSql("DELETE FROM reports WHERE type = ?", {kUserRecord});
  } else {
    summaryId = baselib::mysql::SingleValue("SELECT id FROM reports WHERE type = ? AND time = 0 LIMIT 1",
                                            {kUserRecord});
    if (!baselib::common::IsNumber(summaryId)) summaryId.clear();
  }
  // Only a rebuild creates the summary record; a refresh updates it.
  if (rebuild || !summaryId.empty()) WriteRecord(summaryId, kUserRecord, "0", "0", Summary(now));

  for (int i = -18; i <= 0; ++i) {
    const MonthWindow month = MonthAt(now, i);
    const std::string id = FindMonthRecord(kUserRecord, month.key);
    // Months before the previous one are complete: computed once, kept.
    if (!id.empty() && i <= -2) continue;
    baselib::mysql::RowsResult bounds = baselib::mysql::ExecuteSqlRs(
        "SELECT MIN(id) AS lo, MAX(id) AS hi FROM users WHERE regtime >= ? AND regtime < ?",
        {month.start, month.end});
    if (!bounds.error.empty()) return "-1|" + bounds.error;
    const std::string lo = bounds.rows.empty() ? "" : bounds.rows.front()["lo"];
    const std::string hi = bounds.rows.empty() ? "" : bounds.rows.front()["hi"];
    if (lo.empty() || hi.empty()) continue;  // nobody registered that month
    WriteRecord(id, kUserRecord, "0", month.key, MonthFigures(month, lo, hi));
  }
  return "0";
}

}  // namespace rAdmin
