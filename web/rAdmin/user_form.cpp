/*
 * Answers the console's user page: UserForm sends a POST to the action its at value picks, and any
 * other request to a contact list or the filtered account list. Saving, adding and deleting
 * accounts, balance changes and signing in are handed to the functions of user_actions.h; the
 * field settings and the lists are handled here. For the list, ListView turns the request's
 * filters into both SQL conditions and the pager's link, and UserCells renders the rows. What
 * lasts is kept in the database, and the settings cache is reloaded once new field settings are
 * stored.
 */
#include "web/rAdmin/user_form.h"

#include <utility>
#include <vector>

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/settings.h"
#include "web/rAdmin/list_cells.h"
#include "web/rAdmin/user_actions.h"

namespace rAdmin {
namespace {

using baselib::mysql::Row;

constexpr char kNeedsPost[] = "-1|Signing in as a user must be posted";
// SaveAccount writes extfield1 to extfield10 with a loop bound of its own, so the two numbers and
// the columns of users have to change together.
constexpr int kExtFields = 10;

// at=userfield: the posted fields, as they are, become the settings of the
// ten extended profile fields.
std::string SaveFieldSettings(ResponseWriter& w, Request& r) {
  // Whatever names postForm holds are stored, at itself included when it was posted there. Of a
  // name sent several times the first value counts.
  baselib::json::StringMap settings;
  for (const auto& [name, values] : r.postForm) {
    if (!values.empty()) settings[name] = values.front();
  }
  auto encoded = baselib::json::Serialize(settings);
  if (!encoded.error.empty()) return ReplyError(w, encoded.error);
  // The setting's row has to exist already: an UPDATE that matches no row is no SQL error and
  // inserts nothing.
  std::string error = baselib::mysql::ExecuteSql(
      "UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'user_extfield_setting'", {encoded.bytes});
  if (!error.empty()) return ReplyError(w, error);
  // The cache holds the old value: load every setting again.
  ZD::ReloadSettings();
  return Reply(w, "0");
}

std::string DeleteFieldRow(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  // An id that matches no row is no error either, so deleting the same row twice answers "0" both
  // times.
  std::string error = baselib::mysql::ExecuteSql("DELETE FROM userfield WHERE id = ?", {id});
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

// at=getphone / getemail: every mobile number (e-mail address) on file,
// one a line.
std::string ContactList(ResponseWriter& w, const char* column, bool (*valid)(std::string_view)) {
  // Plain text keeps the browser from reading stored values as HTML.
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  auto rows = baselib::mysql::ExecuteSqlRs(std::string("SELECT ") + column + " FROM users");
  std::string text;
  if (rows.error.empty()) {
    for (auto& row : rows.rows) {
      const std::string& value = row[column];
      // The column can hold a filler, such as the "0" AddAccount stores for a phone that fails
      // Check_Phone, so the values are tested again here. The line break goes in front of each
      // value but the first, so the text does not end with one.
      if (!valid(value)) continue;
      if (!text.empty()) text += '\n';
      text += value;
    }
  }
  return Reply(w, text);
}

// A column name cannot be bound to a ? placeholder, so the requested text reaches the SQL just
// when it equals one of these names. Anything else, an empty value included, sorts by id.
std::string OrderColumn(const std::string& requested) {
  for (const char* allowed : {"id", "vcount", "total", "balance"}) {
    if (requested == allowed) return requested;
  }
  return "id";
}

// A column read here must also stand in ListView's spec.columns. Free texts such as the name go
// through Shown, while ids, amounts and states go out as stored.
std::string UserCells(Row& row) {
  return Cell("id", row["id"]) + Cell("username", Shown(row["username"])) + PlainCell(Shown(row["email"])) +
         Cell("name", Shown(row["name"])) + "<td><strong><a href=\"?c=service&userid=" + row["id"] +
         "\" target=\"_blank\">" + row["vcount"] + "</a></strong></td>" + Cell("balance", row["balance"]) +
         Cell("total", row["total"]) + Cell("utype", row["utype"]) +
         Cell("regtime", baselib::common::ConvertInt64ToTime_ymd(row["regtime"])) + Cell("status", row["status"]) +
         Cell("certifi_status", row["certifi_status"]);
}

// Each filter is used twice, as a condition in spec.where and as a pair in filters for the pager's
// link. One added to the conditions alone would be lost on the second page.
std::string ListView(const std::string& c, Request& r) {
  const std::string id = Text(r, "id");
  const std::string username = Text(r, "username");
  const std::string name = Text(r, "name");
  const std::string email = Text(r, "email");
  const std::string utype = Text(r, "utype");
  const std::string phone = Text(r, "phone");
  const std::string qq = Text(r, "qq");
  const std::string referral = Text(r, "referral");
  const std::string reseller = Text(r, "reseller");
  // Text that is no number becomes "-1", the value the Numeric calls below are given as third
  // argument for these two columns. A status of "0" is a real state and stays a filter.
  const std::string status = baselib::common::IsNum(Text(r, "status")) ? Text(r, "status") : "-1";
  const std::string certifi = baselib::common::IsNum(Text(r, "certifi_status")) ? Text(r, "certifi_status") : "-1";
  const std::string ip = Text(r, "ip");
  const std::string remark = Text(r, "remark");
  const std::string orderby = OrderColumn(r.FormValue("orderby"));
  // The direction is spliced into the SQL as well, so it is one of two fixed words: "asc" gives
  // asc, while "ASC" or nothing gives desc.
  const std::string order = r.FormValue("order") == "asc" ? "asc" : "desc";

  ListSpec spec;
  spec.table = "users";
  spec.columns =
      "id, username, name, password, email, adminps, vcount, balance, total, utype, phone, qq, referral, reseller, "
      "config, status, certifi_status, reg_ip, regtime, login_ip, logintime, remark";
  spec.order = orderby + " " + order;
  spec.where.Numeric("id", id, "")
      .Equal("username", username)
      .Equal("name", name)
      .Equal("email", email)
      .Numeric("utype", utype, "-1")
      .Numeric("phone", phone, "")
      .Numeric("qq", qq, "")
      .Numeric("referral", referral, "")
      .Numeric("reseller", reseller, "")
      .Numeric("status", status, "-1")
      .Numeric("certifi_status", certifi, "-1");
  // One address is tested against two columns and therefore bound twice. The parentheses hold the
  // or together when other conditions stand beside it.
  if (!ip.empty()) spec.where.Test("(login_ip = ? or reg_ip = ?)", {ip, ip});
  spec.where.Like("remark", remark);
  std::vector<std::pair<std::string, std::string>> filters = {
      {"id", id},         {"username", username}, {"name", name},       {"email", email},
      {"utype", utype},   {"phone", phone},       {"qq", qq},           {"referral", referral},
      {"reseller", reseller}, {"status", status}, {"certifi_status", certifi}, {"ip", ip},
      {"remark", remark}, {"order", order},       {"orderby", orderby}};
  // The column name is built from the counter, not taken from the request. Empty fields are
  // skipped, which also keeps up to ten empty pairs out of the pager's link.
  for (int n = 1; n <= kExtFields; ++n) {
    const std::string field = "extfield" + std::to_string(n);
    const std::string value = Text(r, field);
    if (value.empty()) continue;
    spec.where.Like(field, value);
    filters.emplace_back(field, value);
  }
  // The row's title is the account's note.
  spec.rowTitleOf = [](Row& row) { return Shown(row["remark"]); };
  spec.cells = UserCells;
  // Has to come after the loop above, or the link would lack the extended fields.
  spec.pagerUrl = PagerUrl(c, filters);
  // The settings go in first: list rows carry stored texts, and one that
  // looks like a placeholder must stay text.
  std::string section = Fill(ZD::ReadTP("admin_users", "user"),
                             {{"ufsetting", baselib::common::JsonForPage(ZD::ReadConfig("user_extfield_setting"))},
                              {"ufcount", std::to_string(kExtFields)}});
  return ListPage(section, spec, r);
}

}  // namespace

std::string UserForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  if (IsPost(r)) {
    if (at == "cb") return ChangeBalance(uid, w, r);
    if (at == "login2") return SignInAsUser(uid, w, r);
    if (at == "del") return DeleteAccount(uid, w, r);
    if (at == "del_userfield") return DeleteFieldRow(w, r);
    // From here on the actions answer through w; their return values are dropped and the block
    // returns an empty string.
    if (at == "userfield") {
      SaveFieldSettings(w, r);
    } else if (at == "consumer") {
      Reply(w, "0");
    } else if (at == "add_user") {
      AddAccount(w, r);
    } else {
      // Saving is the default: a POST with an empty or unknown at lands here. SaveAccount refuses
      // an id of "0" and one that matches no user.
      SaveAccount(uid, w, r);
    }
    return "";
  }
  // Deleting and signing in change what is stored or who is signed in: a
  // followed link must not do either.
  if (at == "del" || at == "del_userfield") return Reply(w, kDeleteNeedsPost);
  if (at == "login2") return Reply(w, kNeedsPost);
  if (at == "getphone") return ContactList(w, "phone", baselib::common::Check_Phone);
  if (at == "getemail") return ContactList(w, "email", baselib::common::Check_Email);
  // Other actions that were not posted, such as cb or add_user, also end here and just show the
  // list.
  return ListView(c, r);
}

}  // namespace rAdmin
