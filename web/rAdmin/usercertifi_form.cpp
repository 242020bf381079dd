/*
 * Serves two console pages, one for the certification records in usercertifi and one for the rows
 * of history. A user's certification state is held twice, as status in the record and as
 * certifi_status in users, so Save and Delete change both in one transaction; SaveAccount in
 * user_account.cpp writes the same pair. UsercertifiForm picks between these two and CertifiList,
 * while HistoryForm deletes a row itself or shows HistoryList. Both lists fill a ListSpec with
 * conditions, cells and a pager link and pass it to ListPage with a template of their own.
 */
#include "web/rAdmin/usercertifi_form.h"

#include <array>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/read_tp.h"
#include "baselib/common/text_basics.h"
#include "web/rAdmin/user_actions.h"

namespace rAdmin {
namespace {

using baselib::mysql::Row;

constexpr char kOneRecordPerUser[] = "User ID realname already exists";
// Every text column of a record is 255 characters wide.
constexpr int64_t kColumnWidth = 255;
// Each name serves both as a column of usercertifi and as the form field Save reads for it, so the
// two must be spelled alike. The names are spliced into the SQL, since a placeholder cannot stand
// for a column.
constexpr std::array<const char*, 12> kTextColumns{
    "realname",   "company_name", "company_organ_code", "idcard",        "phone",         "bank",
    "certifi_name", "certify_id", "status_info",        "custom_field1", "custom_field2", "remark"};

// 1062 is MySQL's code for a duplicate entry in a unique key. The test relies on the error text
// beginning with exactly these words.
bool IsDuplicateKey(const std::string& error) { return error.starts_with("Error 1062"); }

// Inserts a record when id is "0" and updates the record of that id otherwise. Both ways share the
// checks and the column list, and both set the user's state.
std::string Save(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  const std::string userid = Id(r, "userid");
  // Checked first, so that no record is stored for a user who does not exist and the later update
  // of users has a row to change.
  auto user = baselib::mysql::SingleValue2("SELECT id FROM users WHERE id = ?", {userid});
  if (!user.error.empty()) return ReplyError(w, user.error);
  if (user.value.empty()) return ReplyError(w, kInvalidUserId);
  // The record being edited must not count as its own rival: saving record 5 of user 9 looks for a
  // record of user 9 other than 5. For a new record id is "0", so one the user already has is
  // found.
  auto other = baselib::mysql::SingleValue2("SELECT id FROM usercertifi WHERE userid = ? AND id <> ? LIMIT 1",
                                            {userid, id});
  if (!other.error.empty()) return ReplyError(w, other.error);
  if (!other.value.empty()) return ReplyError(w, kOneRecordPerUser);

  const std::string type = r.FormValue("certifi_type") == "1" ? "1" : "0";
  const std::string status = Number(r, "status");
  // columns and values are paired by position and must grow in step: three fixed columns here,
  // then the twelve text columns, make fifteen of each.
  std::string columns = "userid, certifi_type, status";
  baselib::mysql::Params values = {userid, type, status};
  for (const char* column : kTextColumns) {
    columns += std::string(", ") + column;
    values.emplace_back(Text(r, column, kColumnWidth));
  }
  baselib::mysql::Statement record;
  if (id == "0") {
    // The time is appended last because the INSERT names its column last. That makes sixteen
    // values, and the loop adds fifteen marks to the first. An update does not touch the time.
    values.emplace_back(static_cast<long long>(baselib::common::Get_timestamp()));
    std::string marks = "?";
    for (size_t n = 1; n < values.size(); ++n) marks += ", ?";
    record = {"INSERT INTO usercertifi (" + columns + ", time) VALUES (" + marks + ")", values};
  } else {
    std::string sets;
    // The same list is taken apart again, so "userid, certifi_type" becomes "userid = ?,
    // certifi_type = ?" in the order of values. The id follows as the last value, for the WHERE.
    for (const auto& column : baselib::common::SplitTrimmed(columns, ',')) {
      sets += (sets.empty() ? "" : ", ") + column + " = ?";
    }
    values.emplace_back(id);
    record = {"UPDATE usercertifi SET " + sets + " WHERE id = ?", values};
  }
  // The user's state follows the record in the same transaction.
  std::string error = baselib::mysql::ExecuteSql_Arr(
      {record, {"UPDATE users SET certifi_status = ? WHERE id = ?", {status, userid}}});
  // The lookup above takes no lock, so two saves for one user can both pass it. When the database
  // then refuses the second as a duplicate, it gets the same message as the lookup gives.
  if (IsDuplicateKey(error)) return ReplyError(w, kOneRecordPerUser);
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string Delete(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  // Without its record the user is no longer certified: the user's state
  // goes back to "none" with it.
  std::string error = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    // The owner must be read before the row is gone. The lock keeps another request from changing
    // the record between this read and the deletion.
    auto record = tx.Query("SELECT userid FROM usercertifi WHERE id = ? FOR UPDATE", {id});
    // For a record that does not exist the error returned is empty, so the transaction ends
    // without a change and the answer is "0".
    if (!record.error.empty() || record.rows.empty()) return record.error;
    if (auto gone = tx.Exec("DELETE FROM usercertifi WHERE id = ?", {id}); !gone.error.empty()) return gone.error;
    // The user comes from the stored record, not from the form, so a wrong userid in the request
    // cannot reset somebody else's state.
    return tx.Exec("UPDATE users SET certifi_status = 0 WHERE id = ?", {record.rows.front()["userid"]}).error;
  });
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string CertifiList(const std::string& c, Request& r) {
  const std::string userid = Text(r, "userid");
  const std::string type = Text(r, "certifi_type");
  const std::string status = Text(r, "status");
  const std::string remark = Text(r, "remark");
  ListSpec spec;
  spec.table = "usercertifi";
  spec.columns =
      "id, userid, realname, company_name, company_organ_code, idcard, phone, bank, certifi_name, certifi_type, "
      "certify_id, status, status_info, custom_field1, custom_field2, time, remark";
  spec.order = "id desc";
  std::vector<std::pair<std::string, std::string>> filters = {{"userid", userid}};
  spec.where.Numeric("userid", userid);
  // The fixed names double as request fields and columns; each value goes into the conditions and
  // the pager's pairs together, so the two cannot differ.
  for (const char* column : {"realname", "company_name", "company_organ_code", "idcard", "phone", "bank"}) {
    const std::string value = Text(r, column);
    spec.where.Equal(column, value);
    filters.emplace_back(column, value);
  }
  // Any value other than "0" or "1" lists both types.
  if (type == "0" || type == "1") spec.where.Equal("certifi_type", type);
  // A negative status ("-1") lists every record.
  if (baselib::common::IsNum(status) && baselib::common::StringToInt64(status) >= 0) {
    spec.where.Test("status = ?", {status});
  }
  spec.where.Like("remark", remark);
  filters.insert(filters.end(), {{"certifi_type", type}, {"status", status}, {"remark", remark}});
  spec.cells = [](Row& row) {
    return Cell("id", row["id"]) + Cell("userid", row["userid"]) + Cell("realname", Shown(row["realname"])) +
           Cell("company_name", Shown(row["company_name"])) + Cell("idcard", Shown(row["idcard"])) +
           Cell("phone", Shown(row["phone"])) + Cell("certifi_name", Shown(row["certifi_name"])) +
           Cell("certifi_type", row["certifi_type"]) + Cell("status", row["status"]) +
           Cell("status_info", Shown(row["status_info"])) +
           Cell("time", baselib::common::ConvertInt64ToTime_ymd_hms(row["time"]));
  };
  spec.pagerUrl = PagerUrl(c, filters);
  return ListPage(ZD::ReadTP("admin_users", "usercertifi"), spec, r);
}

// Built as CertifiList is, with the pager's pairs written out in the call below. A filter added to
// spec.where has to be added there too, or later pages would drop it.
std::string HistoryList(const std::string& c, Request& r) {
  const std::string id = Text(r, "id");
  const std::string userid = Text(r, "userid");
  const std::string ip = Text(r, "ip");
  ListSpec spec;
  spec.table = "history";
  spec.columns = "id, userid, ip, time";
  spec.order = "id desc";
  spec.where.Numeric("id", id).Numeric("userid", userid).Equal("ip", ip);
  spec.cells = [](Row& row) {
    return Cell("id", row["id"]) + Cell("userid", row["userid"]) + Cell("ip", Shown(row["ip"])) +
           Cell("time", baselib::common::ConvertInt64ToTime_ymd_hms(row["time"]));
  };
  spec.pagerUrl = PagerUrl(c, {{"id", id}, {"userid", userid}, {"ip", ip}});
  return ListPage(ZD::ReadTP("admin_users", "history"), spec, r);
}

}  // namespace

// The operator's id is not needed here, but the parameter keeps the signature equal to UserForm's.
// A POST with an unknown at changes nothing and returns an empty string, whereas in UserForm it
// means a save.
std::string UsercertifiForm(const std::string& c, const std::string&, ResponseWriter& w, Request& r) {
  if (IsPost(r)) {
    const std::string at = r.FormValue("at");
    if (at == "edit") return Save(w, r);
    if (at == "del") return Delete(w, r);
    return "";
  }
  if (r.method != "GET") return "";
  return CertifiList(c, r);
}

// A POST can do nothing but delete one row by its id. Requests of other methods get the list,
// without the GET test UsercertifiForm makes.
std::string HistoryForm(const std::string& c, const std::string&, ResponseWriter& w, Request& r) {
  if (IsPost(r)) {
    if (r.FormValue("at") != "del") return "";
    std::string error = baselib::mysql::ExecuteSql("DELETE FROM history WHERE id = ?", {Id(r, "id")});
    return error.empty() ? Reply(w, "0") : ReplyError(w, error);
  }
  return HistoryList(c, r);
}

}  // namespace rAdmin
