// c=myreferral (the referral page and its commission run) and c=withdraw.
#include <algorithm>
#include <string>

#include "baselib/common/html_escape.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/reply.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/http_client.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/pager.h"
#include "web/ZD/read_tp.h"
#include "web/rUser/page_text.h"
#include "web/rUser/referral.h"
#include "web/rUser/referral_account.h"
#include "web/rUser/referral_withdraw.h"

namespace rUser {
namespace {

using baselib::common::ReplaceAll;
using baselib::http::Request;
using baselib::http::ResponseWriter;

// Used both for the page count and for the LIMIT in ReferredUsers; the two must agree, or the last
// rows fall off the pager.
constexpr long long kRowsPerPage = 10;
constexpr char kClosed[] = "This feature is temporarily disabled!";
constexpr char kGroupRefused[] = "Your current user group are not allowed to access this feature!";

// Answers on two ways: the message box is written to w at once, and the same reason is handed back
// behind "-1|". Callers therefore end with return Refuse(...) and write nothing more themselves.
std::string Refuse(ResponseWriter& w, const std::string& message) {
  w.Write(baselib::common::ShowMessage(message, "back"));
  return "-1|" + message;
}

// Whether the user's group may use referrals; the read's error when it failed.
baselib::mysql::TextResult GroupAllowsReferral(const std::string& userId) {
  // When several usertype rows share the utype, the one with the lowest id decides.
  baselib::mysql::TextResult group = baselib::mysql::SingleValue2(
      "SELECT config FROM usertype WHERE utype=(SELECT utype FROM users WHERE id=?) ORDER BY id LIMIT 1", {userId});
  // The config text is narrowed to "1" or "". A failed read also leaves "" here, so callers must
  // look at error before value, or a database fault would be reported as a refused group.
  group.value = group.error.empty() && baselib::json::GetValue(group.value, "allow_referral") == "1" ? "1" : "";
  return group;
}

// The value goes into the markup as it stands, so it has to be fit for HTML already; ReferredUsers
// passes each one through PageText or PageTime first.
std::string Cell(const char* name, const std::string& value) {
  return std::string("<td class=\"ct\" name=\"") + name + "\">" + value + "</td>";
}

// The defaults describe an empty list, page 1 of 1, which is what ReferredUsers returns for a
// count of 0.
struct Shown {
  std::string list;
  long long pageNo = 1;
  long long pageCount = 1;
};

// The referred users newest first, one page of them.
Shown ReferredUsers(const Request& r, const std::string& userId, long long count) {
  Shown s;
  if (count <= 0) return s;
  // Rounds up, so a part-filled page counts: 21 users give (21 + 9) / 10 = 3 pages, 10 users give
  // 1.
  s.pageCount = count <= kRowsPerPage ? 1 : (count + kRowsPerPage - 1) / kRowsPerPage;
  // The wanted page is forced into 1..pageCount: 99 of 3 becomes 3, and -4 becomes 1. This keeps
  // the offset below from going negative or past the last row.
  s.pageNo = std::clamp<long long>(baselib::common::StringToInt64(r.FormValue("page")), 1, s.pageCount);
  // Page 3 skips (3 - 1) * 10 = 20 rows and shows the next ten at most.
  auto rows = baselib::mysql::ExecuteSqlRs(
      "SELECT id, total, regtime FROM users WHERE referral=? ORDER BY id DESC LIMIT ?, ?",
      {userId, (s.pageNo - 1) * kRowsPerPage, kRowsPerPage});
  for (auto& row : rows.rows) {
    s.list += "<tr>" + Cell("id", PageText(row["id"])) + Cell("total", PageText(row["total"])) +
              Cell("regtime", PageTime(row["regtime"])) + "</tr>";
  }
  return s;
}

}  // namespace

// Serves two requests. A plain view returns the filled page; at=update runs the commission and
// writes a short "0|..." or "-1|..." reply to w. A return of "" means that there is no page to
// show, in most cases because the answer was already written. Sign-in, the referral setting and
// the group are checked first, in that order, so no commission is run for a user who fails one of
// them.
std::string ReferralForm(ResponseWriter& w, Request& r, const std::string& action) {
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  if (userId == "0") return "";  // GetUCS has written the sign-in script
  const baselib::mysql::TextResult setting = referral::ReferralConfig();
  if (!setting.error.empty()) return Refuse(w, setting.error);
  const std::string& config = setting.value;
  // An empty setting means the feature is switched off, which is kept apart from a setting that
  // could not be read.
  if (config.empty()) return Refuse(w, kClosed);
  const baselib::mysql::TextResult allowed = GroupAllowsReferral(userId);
  if (!allowed.error.empty()) return Refuse(w, allowed.error);
  if (allowed.value != "1") return Refuse(w, kGroupRefused);
  // Compared as sent: the sanitiser rewrites SQL words such as this one.
  const bool update = r.FormValue("at") == "update";

  // The figures are read in one statement, so that a failed read is told
  // apart from a user with no referrals.
  const baselib::mysql::RowsResult sums = baselib::mysql::ExecuteSqlRs(
      "SELECT COUNT(*) AS referred, COALESCE(SUM(total), 0) AS spent FROM users WHERE referral=?", {userId});
  // The failure is told in the form the request expects: a message box for the page, a bare "-1|"
  // line for an update.
  if (!sums.error.empty()) {
    if (!update) return Refuse(w, sums.error);
    w.Write("-1|" + sums.error);
    return "";
  }
  const baselib::mysql::Row totals = sums.rows.empty() ? baselib::mysql::Row{} : sums.rows.front();
  // at() throws on a missing column, hence the count() test; an empty result set is read as ""
  // here.
  const long long referred = baselib::common::StringToInt64(totals.count("referred") ? totals.at("referred") : "");
  // With nobody referred there is nothing to run, so an update reports a total of 0 and stops
  // before RunCommission.
  if (referred == 0 && update) {
    w.Write("0|0");
    return "";
  }
  double spent = 0;
  referral::Figures figures;
  if (referred > 0) {
    // Reached only with a count above 0, which proves that the row was there, so at() needs no
    // test here.
    spent = referral::ReadFigure(totals.at("spent"));
    if (spent > 0) {
      if (update) {
        referral::CommissionOutcome run = referral::RunCommission(
            userId, config, {referral::FreezeCutoff(config, baselib::common::Get_timestamp()), false});
        w.Write(run.error.empty() ? "0|" + referral::MoneyText(run.total) : "-1|" + run.error);
        return "";
      }
      // A view does not call RunCommission. EnsureFigures has to succeed before StoredFigures is
      // read, since its error ends the request and StoredFigures has no error to report here.
      if (std::string error = referral::EnsureFigures(userId); !error.empty()) return "-1|" + error;
      figures = referral::StoredFigures(userId);
    } else if (update) {
      return "";  // nothing spent, nothing to credit
    }
  }

  // Also reached with no referrals or nothing spent; spent and figures then keep their initial
  // values and the page is still built.
  const Shown shown = ReferredUsers(r, userId, referred);
  // $page stays literal, outside the escaping of the action, because the pager is given the
  // address as a pattern along with the current page and the page count.
  const std::string pagerUrl = "?c=" + baselib::network::QueryEscape(action) + "&page=$page";
  const std::string count = std::to_string(referred);
  std::string page = ZD::ReadTP("user", "referral");
  const std::pair<const char*, std::string> fills[] = {
      {"{$zerdak_list}", shown.list},
      {"{$zerdak_rc}", count},
      {"{$zerdak_rcs}", count},
      {"{$zerdak_pc}", std::to_string(shown.pageCount)},
      {"{$zerdak_pages}",
       referred > 0 ? ZD::GetPageString(baselib::common::HtmlEscape(pagerUrl), shown.pageNo, shown.pageCount) : ""},
      {"{$zerdak_reseller}",
       PageText(baselib::mysql::SingleValue("SELECT reseller FROM users WHERE id=?", {userId}))},
      {"{$zerdak_rconfig}", baselib::common::JsonForPage(config)},
      {"{$zerdak_rtc}", referral::MoneyText(spent)},
      {"{$zerdak_rpc}", referral::MoneyText(figures.withdrew)},
      {"{$zerdak_rcc}", referral::MoneyText(figures.total)},
      {"{$zerdak_userid}", userId},
  };
  // The replacements run in array order, each on the result of the one before.
  for (const auto& [placeholder, value] : fills) page = ReplaceAll(page, placeholder, value);
  return page;
}

// Writes its whole reply to w. It checks only the sign-in and the method; the limits on the amount
// are all left to referral::Withdraw.
void withdrawForm(ResponseWriter& w, Request& r) {
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  if (userId == "0") return;
  // Money moves only on a form post, never on a followed link.
  if (r.method != "POST") {
    w.Write("-1|Parameter error");
    return;
  }
  // m is the typed amount and p the destination, where "balance" selects the move to the account
  // balance.
  w.Write(referral::Withdraw(userId, baselib::common::ConvertString(r.FormValue("m")),
                             baselib::common::ConvertString(r.FormValue("p"))));
}

}  // namespace rUser
