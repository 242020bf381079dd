#pragma once
// The statistics behind the console's report pages: each refresh computes
// its figures from users, pays, consumers, services and products and keeps
// them as records of table reports (see report_records.h); the summaries,
// the product detail and its series are computed on every request.
//
// now is the moment the figures are taken at (Unix seconds); every window
// is start <= t < end in local time (report_months.h).
// Replies are "0" or "-1|" + the database error where a step can stop.
#include <cstdint>
#include <string>

namespace rAdmin {

// The user summary and the user month records of the 19 months up to now's.
// rebuild empties every user record first and is the only way the summary
// record is created; months before the previous one are computed once.
std::string RefreshUserReports(bool rebuild, int64_t now);

// The finance month records: the previous and current month always, older
// months of the window only when they already have a record. restart
// deletes every finance record first.
std::string RefreshFinanceReports(bool restart, int64_t now);
// Today's, this month's and this year's top-ups and today's and this
// month's income, as a JSON object; nothing is stored.
std::string FinanceSummaryJson(int64_t now);

// The service count records: all types (subtype 0) and each product type.
std::string RefreshServiceCounts(int64_t now);
// The sales counters of every product, then the product sales records of
// all products (subtype 0) and of each product type.
std::string RefreshProductSales(int64_t now);

// The product detail's statistics object (JSON) of product id.
std::string ProductStatisticsJson(const std::string& id, int64_t now);
// The 12-month series of product id: ";<YYYYMMDD>|<services>|<income
// figures>" for the current month and the 11 before it, newest first.
std::string ProductSeries(const std::string& id, int64_t now);

// The income figures (Ajax::IncomeFigures) of scope over start <= t < end.
std::string IncomeIn(const std::string& scope, int64_t start, int64_t end);

}  // namespace rAdmin
