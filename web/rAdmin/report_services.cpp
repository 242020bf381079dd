// The service count records, the product sales counters and the product
// sales records.
#include "baselib/mysql/mysql.h"
#include "web/rAdmin/report_figures.h"
#include "web/rAdmin/report_months.h"
#include "web/rAdmin/report_records.h"

namespace rAdmin {
namespace {

using baselib::json::StringMap;
using baselib::mysql::Row;

Row FirstRow(const std::string& sql, const baselib::mysql::Params& params) {
  baselib::mysql::RowsResult rows = baselib::mysql::ExecuteSqlRs(sql, params);
  if (!rows.error.empty() || rows.rows.empty()) return {};
  return rows.rows.front();
}

// Product type ids in ascending id; the read's error in *error.
std::vector<std::string> TypeIds(std::string* error) {
  baselib::mysql::RowsResult rows = baselib::mysql::ExecuteSqlRs("SELECT id FROM producttype ORDER BY id ASC");
  if (error) *error = rows.error;
  std::vector<std::string> ids;
  for (auto& row : rows.rows) ids.push_back(row["id"]);
  return ids;
}

StringMap ServiceCounts(const std::string& type, int64_t now) {
  std::string sql =
      "SELECT COUNT(*) AS count, COALESCE(SUM(status = 0), 0) AS count_0, COALESCE(SUM(status = 3), 0) AS count_3, "
      "COALESCE(SUM(status = 4), 0) AS count_4 FROM services";
  baselib::mysql::Params params;
  if (type != "0") {
    sql += " WHERE ptid = ?";
    params.emplace_back(type);
  }
  Row row = FirstRow(sql, params);
  StringMap config{{"count", row["count"]}, {"count_0", row["count_0"]}, {"count_3", row["count_3"]},
                   {"count_4", row["count_4"]}};
  if (type == "0") config["update"] = UpdateStamp(now);
  return config;
}

struct Bounds {
  int64_t midnight, monthStart, yearStart;
};

// The sales figures of all products (type "0") or of the products whose
// group belongs to the type, with the amounts of the consumption rows
// stored for the type.
StringMap SalesFigures(const std::string& type, const Bounds& b, int64_t now) {
  std::string products =
      "SELECT COUNT(*) AS count, SUM(sales) AS sales, SUM(todaysales) AS today_sales, "
      "SUM(monthsales) AS month_sales, SUM(yearsales) AS year_sales FROM products";
  std::string amounts =
      "SELECT SUM(CASE WHEN time >= ? THEN amount END) AS today_amount, "
      "SUM(CASE WHEN time >= ? THEN amount END) AS month_amount, "
      "SUM(CASE WHEN time >= ? THEN amount END) AS year_amount FROM consumers";
  baselib::mysql::Params productParams;
  baselib::mysql::Params amountParams{b.midnight, b.monthStart, b.yearStart};
  if (type != "0") {
    products += " WHERE pgid IN (SELECT id FROM productgroup WHERE ptid = ?)";
    productParams.emplace_back(type);
    amounts += " WHERE ptid = ?";
    amountParams.emplace_back(type);
  }
  Row p = FirstRow(products, productParams);
  Row a = FirstRow(amounts, amountParams);
  StringMap config;
  config["count"] = CountOrZero(p["count"]);
  for (const char* key : {"sales", "today_sales", "month_sales", "year_sales"}) config[key] = SumOrZero(p[key]);
  for (const char* key : {"today_amount", "month_amount", "year_amount"}) config[key] = SumOrZero(a[key]);
  if (type == "0") config["update"] = UpdateStamp(now);
  return config;
}

void WriteOldest(int type, const std::string& subtype, const StringMap& config, int64_t now, std::string* error) {
  std::string err =
      WriteRecord(FindOldestRecord(type, subtype), type, subtype, std::to_string(now), config);
  if (error) *error = err;
}

}  // namespace

std::string RefreshServiceCounts(int64_t now) {
  std::string err;
  std::vector<std::string> types = TypeIds(&err);
  if (!err.empty()) return "-1|" + err;
  types.insert(types.begin(), "0");
  for (const std::string& t : types) {
    WriteOldest(kServiceCounts, t, ServiceCounts(t, now), now, &err);
    if (!err.empty()) return "-1|" + err;
  }
  return "0";
}

std::string RefreshProductSales(int64_t now) {
  const Bounds b{LocalMidnight(now), MonthAt(now, 0).start, YearStart(now)};
  // Every product's counters in one statement: removed services have left
  // the table, so these count the services that still exist.
  std::string err = baselib::mysql::ExecuteSql(
      "UPDATE products p SET "
      "p.todaysales = (SELECT COUNT(*) FROM services s WHERE s.pid = p.id AND s.time >= ?), "
      "p.monthsales = (SELECT COUNT(*) FROM services s WHERE s.pid = p.id AND s.time >= ?), "
      "p.yearsales = (SELECT COUNT(*) FROM services s WHERE s.pid = p.id AND s.time >= ?), "
      "p.sales = (SELECT COUNT(*) FROM services s WHERE s.pid = p.id)",
      {b.midnight, b.monthStart, b.yearStart});
  if (!err.empty()) return "-1|" + err;
  // Record writes that fail are logged by the database layer; the other
  // records are still worth writing.
  WriteOldest(kProductSales, "0", SalesFigures("0", b, now), now, nullptr);
  for (const std::string& t : TypeIds(nullptr)) WriteOldest(kProductSales, t, SalesFigures(t, b, now), now, nullptr);
  return "0";
}

}  // namespace rAdmin
