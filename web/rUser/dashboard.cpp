// The client's start page: name, balance, lifetime spending, user group and
// the counts of the client's services by status, in total and per product
// type.
#include <map>
#include <string>

#include "baselib/common/text_replace.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/read_tp.h"
#include "web/rUser/action.h"
#include "web/rUser/page_text.h"

namespace rUser {
namespace {

using baselib::common::ReplaceAll;

// The statuses the page counts: 0 active, 1 and 2 set by staff, 3 expiring,
// 4 expired (services still awaiting activation are left out).
constexpr int kCountedStatuses = 5;

}  // namespace

std::string IndexForm(baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  if (userId == "0") return "";  // GetUCS has written the sign-in script
  std::string name, vcount = "0", balance = "0", total = "0", utype = "0";
  auto user = baselib::mysql::ExecuteSqlRs("SELECT name, vcount, balance, total, utype FROM users WHERE id = ?",
                                           {userId});
  if (user.error.empty() && user.rows.size() == 1) {
    auto& u = user.rows.front();
    name = u["name"];
    vcount = u["vcount"];
    balance = u["balance"];
    total = u["total"];
    utype = u["utype"];
  }
  std::string page = ZD::ReadTP("user", "index");
  page = ReplaceAll(page, "{$zerdak_name}",
                    name.empty() ? "<strong><a class=\"nameclass\" href=\"?c=userinfo\">未设置</a></strong>"
                                 : PageText(name));
  page = ReplaceAll(page, "{$zerdak_serviceCount}", PageText(vcount));
  page = ReplaceAll(page, "{$zerdak_balance}", PageText(balance));
  page = ReplaceAll(page, "{$zerdak_total}", PageText(total));
  page = ReplaceAll(page, "{$zerdak_utype}",
                    PageText(baselib::mysql::SingleValue("SELECT name FROM usertype WHERE utype = ? LIMIT 1", {utype})));

  // One grouped count serves the totals and every product type.
  std::map<std::string, long long> counts;  // "<status>_<ptid>"
  long long byStatus[kCountedStatuses] = {};
  auto grouped = baselib::mysql::ExecuteSqlRs(
      "SELECT status, ptid, COUNT(*) AS n FROM services WHERE userid = ? AND status BETWEEN 0 AND 4 "
      "GROUP BY status, ptid",
      {userId});
  for (auto& row : grouped.rows) {
    const int status = std::stoi(row["status"]);
    const long long n = std::stoll(row["n"]);
    if (status < 0 || status >= kCountedStatuses) continue;
    byStatus[status] += n;
    counts[row["status"] + "_" + row["ptid"]] += n;
  }
  for (int s = 0; s < kCountedStatuses; ++s) {
    page = ReplaceAll(page, "{$zerdak_servicecount_" + std::to_string(s) + "}", std::to_string(byStatus[s]));
  }
  auto types = baselib::mysql::ExecuteSqlRs("SELECT id FROM producttype");
  for (auto& type : types.rows) {
    for (int s = 0; s < kCountedStatuses; ++s) {
      const std::string key = std::to_string(s) + "_" + type["id"];
      auto it = counts.find(key);
      page = ReplaceAll(page, "{$zerdak_servicecount_" + key + "}", std::to_string(it == counts.end() ? 0 : it->second));
    }
  }
  return page;
}

}  // namespace rUser
