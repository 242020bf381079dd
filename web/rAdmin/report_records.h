#pragma once
// The rows of table reports that the statistics reports keep: finding a
// record by its kind and month (or product type) and writing its config.
// Records are not unique by their key; lookups take one matching row.
#include <cstdint>
#include <string>

#include "baselib/json/json.h"
#include "baselib/mysql/param.h"

namespace rAdmin {

// Record kinds (reports.type).
inline constexpr int kUserRecord = 1;     // time 0: the summary; time YYYYMM: a month
inline constexpr int kFinanceRecord = 2;  // time YYYYMM
inline constexpr int kServiceCounts = 3;  // subtype: product type id, 0 all
inline constexpr int kProductSales = 4;   // subtype: product type id, 0 all

// The id of a row of kind type whose time is key, "" when there is none.
std::string FindMonthRecord(int type, const std::string& key);
// The id of the oldest row of kind type with that subtype, "" when none.
std::string FindOldestRecord(int type, const std::string& subtype);

// Replaces the config of row id, or (id "") inserts a row of kind type
// with that time, which month records use as their key, and subtype.
// Returns the database error, "" on success.
std::string WriteRecord(const std::string& id, int type, const std::string& subtype, const std::string& time,
                        const baselib::json::StringMap& config);

// Amounts as the database prints its sums: "" (no row) becomes "0".
std::string SumOrZero(const std::string& sum);
// The sum that a statement selects as column v, through SumOrZero; "" when
// the statement fails. (A SUM over no row is NULL, which SingleValue would
// log as a failure.)
std::string SelectSum(const std::string& sql, const baselib::mysql::Params& params);
// Counts from SUM(condition): "" (no row) becomes "0".
std::string CountOrZero(const std::string& count);

// Now as the local "YYYY-MM-DD hh:mm:ss" the records' update keys hold.
std::string UpdateStamp(int64_t now);

}  // namespace rAdmin
