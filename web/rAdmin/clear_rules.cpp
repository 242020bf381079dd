#include "web/rAdmin/clear_rules.h"

#include <algorithm>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/mysql/mysql.h"

namespace rAdmin {
namespace {

// Days beyond any stored time; keeps days * 86400 far from overflow.
constexpr int64_t kMostDays = 1000000000;

bool HasItem(const std::vector<std::string>& items, const char* word) {
  for (const std::string& item : items) {
    if (item == word) return true;
  }
  return false;
}

}  // namespace

std::string ClearOldData(const std::string& adminId, const std::string& days, const std::vector<std::string>& dt,
                         int64_t now) {
  const std::string daysText = baselib::common::ConvertString(days);
  const int64_t dayCount = baselib::common::IsNum(daysText) ? baselib::common::StringToInt64(daysText) : 0;
  if (dayCount < 1) return kClearDaysRefused;
  const int64_t cutoff = now - std::min(dayCount, kMostDays) * 86400;

  std::string joined;
  for (size_t i = 0; i < dt.size(); ++i) joined += (i ? "," : "") + dt[i];
  const std::vector<std::string> items = baselib::common::SplitText(joined, ',');
  const bool logs = HasItem(items, "log"), tickets = HasItem(items, "ticket"), pays = HasItem(items, "pay"),
             history = HasItem(items, "history");
  if (!logs && !tickets && !pays && !history) return "0";

  // The newest cut-off of the money journal stays on record, also when a
  // later clean-up of the log removes the row that first held it.
  auto before = baselib::mysql::SingleValue2(
      "SELECT COALESCE(MAX(price), 0) FROM logs WHERE type=-1 AND remark LIKE ?", {std::string(kCleanUpRemark) + "%"});
  if (!before.error.empty()) return "-1|" + before.error;
  const int64_t journalCutOff =
      std::max<int64_t>(pays ? cutoff : 0, static_cast<int64_t>(baselib::common::StringToFloat64(before.value)));

  std::vector<baselib::mysql::Statement> run;
  if (logs) run.push_back({"DELETE FROM logs WHERE time < ?", {cutoff}});
  if (tickets) {
    // A thread is keyed by its head: the head's own id, a reply's subid.
    // The replies of a head that is already gone form a thread together.
    run.push_back({"DELETE t FROM tickets t JOIN ("
                   " SELECT IF(subid = 0, id, subid) AS thread, MAX(time) AS newest FROM tickets"
                   " GROUP BY IF(subid = 0, id, subid)) g ON g.thread = IF(t.subid = 0, t.id, t.subid)"
                   " WHERE g.newest < ?",
                   {cutoff}});
  }
  if (pays) run.push_back({"DELETE FROM pays WHERE time < ?", {cutoff}});
  run.push_back({"INSERT INTO logs (userid, serviceid, type, price, remark, status, time) "
                 "VALUES (?, 0, -1, ?, ?, 1, ?)",
                 {adminId, journalCutOff, kCleanUpRemark + baselib::common::ConvertString(joined), now}});
  if (history) run.push_back({"DELETE FROM history WHERE time < ?", {cutoff}});
  std::string err = baselib::mysql::ExecuteSql_Arr(run);
  return err.empty() ? "0" : "-1|" + err;
}

}  // namespace rAdmin
