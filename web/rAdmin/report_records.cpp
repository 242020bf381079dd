/*
 * Stores report figures as JSON in the reports table. A caller looks up a row id, computes its
 * figures and passes both to WriteRecord, where an empty id turns the update into an insert. The
 * sum and count helpers turn empty database text into "0" before it reaches a config.
 */
#include "web/rAdmin/report_records.h"

#include "baselib/common/number_readers.h"
#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"

namespace rAdmin {

std::string FindMonthRecord(int type, const std::string& key) {
  return baselib::mysql::SingleValue("SELECT id FROM reports WHERE type = ? AND time = ? ORDER BY id ASC LIMIT 1",
                                     {type, key});
}

// Ordering by id makes repeated refreshes pick the same row when several match, so the others keep
// their old config.
std::string FindOldestRecord(int type, const std::string& subtype) {
  return baselib::mysql::SingleValue(
      "SELECT id FROM reports WHERE type = ? AND subtype = ? ORDER BY id ASC LIMIT 1", {type, subtype});
}

std::string WriteRecord(const std::string& id, int type, const std::string& subtype, const std::string& time,
                        const baselib::json::StringMap& config) {
  const std::string json = baselib::json::Serialize(config).bytes;
  // An update touches config alone: type, subtype and time are ignored here and keep the values of
  // the insert.
  if (!id.empty()) return baselib::mysql::ExecuteSql("UPDATE reports SET config = ? WHERE id = ?", {json, id});
  return baselib::mysql::ExecuteSql("INSERT INTO reports (type, subtype, time, config) VALUES (?, ?, ?, ?)",
                                    {type, subtype, time, json});
}

std::string SumOrZero(const std::string& sum) { return sum.empty() ? "0" : sum; }

std::string SelectSum(const std::string& sql, const baselib::mysql::Params& params) {
  baselib::mysql::RowsResult rows = baselib::mysql::ExecuteSqlRs(sql, params);
  if (!rows.error.empty()) return "";
  // The statement must alias its sum as v, since the value is looked up by that name.
  return rows.rows.empty() ? "0" : SumOrZero(rows.rows.front()["v"]);
}

std::string CountOrZero(const std::string& count) { return count.empty() ? "0" : count; }

std::string UpdateStamp(int64_t now) {
  return baselib::common::FormatLocalTime(now, baselib::common::TimeForm::kFull);
}

}  // namespace rAdmin
