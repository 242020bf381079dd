// Real-name verification: a client submits his name, identity-card number
// and mobile number (proven by an SMS code) to a certification method; the
// module confirms him at once or opens a certification he completes
// elsewhere, confirmed by a later status query.
#include "web/rUser/verified.h"

#include <chrono>
#include <string>
#include <vector>

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/Ajax/ajax.h"
#include "web/Ajax/caller.h"
#include "web/ZD/claims.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/settings.h"
#include "web/rModule/action.h"
#include "web/rUser/proofs.h"

namespace rUser {
namespace {

using baselib::common::ConvertString;
using baselib::http::Request;
using baselib::http::ResponseWriter;

constexpr char kVerified[] = "完成";
constexpr char kInProgress[] = "正在认证中";

// The enabled certification methods as the page lists them.
constexpr char kMethodsSql[] =
    "SELECT id, name, ename, type, status FROM sysconfig WHERE type = 5 AND status = 1 ORDER BY sort ASC";

// True when the text has exactly n characters (code points).
bool HasCharacters(const std::string& text, int64_t n) {
  return baselib::common::CheckRune(text, n).size() == text.size() &&
         baselib::common::CheckRune(text, n - 1).size() < text.size();
}

std::string JsonOrEmptyRow(const std::string& json) {
  return baselib::common::JsonForPage(json.empty() ? "[{}]" : json);
}

std::string VerifiedPage(ResponseWriter& w, Request& r, const std::string& userId) {
  std::string page = ZD::ReadTP("user", "verified");
  const bool agent = ZD::GetUCS(w, r, "zduss", 3) == "1";
  std::string userData = Ajax::GetAjax("user", userId, false, false, agent, "0", "", "", w, r);
  if (userData.starts_with("-1|")) return userData;
  // Records or methods that cannot be read are the database's error, never
  // "not verified yet" or a page without methods.
  const std::string records = Ajax::RowsJson("SELECT * FROM usercertifi WHERE userid = ?", {userId});
  if (records.starts_with("-1|")) return records;
  const std::string methods = Ajax::RowsJson(kMethodsSql);
  if (methods.starts_with("-1|")) return methods;
  const std::pair<const char*, std::string> fills[] = {
      {"{$zerdak_userData}",
       baselib::common::ReplaceAll(baselib::common::JsonForPage(userData.empty() ? "[]" : userData), "/", "\\/")},
      {"{$zerdak_userCertifi}", JsonOrEmptyRow(records)},
      {"{$zerdak_certificationModule}", JsonOrEmptyRow(methods)},
  };
  for (const auto& [placeholder, value] : fills) page = baselib::common::ReplaceAll(page, placeholder, value);
  return page;
}

// What the client submitted, after the sanitiser and the number tests.
struct Submission {
  std::string rnid, realname, idcard, phone, nvcode;
};

Submission ReadSubmission(const Request& r) {
  Submission s;
  s.rnid = r.FormValue("rnid");
  if (!baselib::common::IsNum(s.rnid)) s.rnid = "0";
  s.realname = ConvertString(r.FormValue("realname"));
  s.idcard = ConvertString(r.FormValue("idcard"));
  s.nvcode = ConvertString(r.FormValue("nvcode"));
  s.phone = ConvertString(r.FormValue("phone"));
  if (!baselib::common::IsNum(s.phone)) s.phone = "0";
  return s;
}

// The user's config with mobile_verified "1" when the verified number is
// his own and he has a config; "" when it stays as it is. A config that is
// no JSON object of texts is an error.
struct ConfigChange {
  std::string config;
  std::string error;
};
ConfigChange MobileVerifiedConfig(const baselib::mysql::Row& user, const std::string& phone) {
  if (phone != user.at("phone") || user.at("config").empty()) return {};
  auto [config, error] = baselib::json::Deserialize2(user.at("config"));
  if (!error.empty()) return {"", "-1|" + error};
  config["mobile_verified"] = "1";
  auto encoded = baselib::json::Serialize(config);
  if (!encoded.error.empty()) return {"", "-1|" + encoded.error};
  return {encoded.bytes, ""};
}

// The outcome of a submission: the user's one record inserted or replaced
// (certifi_type stays as it was), the user's state and, once verified, his
// own number marked verified; all or nothing. The user's config is read
// inside the transaction, so that a change made to it meanwhile is kept.
std::string WriteOutcome(const Submission& s, const std::string& userId, const std::string& methodName,
                         const std::string& status, const std::string& statusInfo, const std::string& certifyId) {
  return baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    auto users = tx.Query("SELECT phone, config FROM users WHERE id = ? FOR UPDATE", {userId});
    if (!users.error.empty()) return "-1|" + users.error;
    if (users.rows.empty()) return "-1|Invalid user";
    ConfigChange config;
    if (status == "1") config = MobileVerifiedConfig(users.rows.front(), s.phone);
    if (!config.error.empty()) return config.error;
    auto saved = tx.Exec(
        "INSERT INTO usercertifi (userid, realname, company_name, idcard, phone, certifi_name, certifi_type, "
        "certify_id, status, status_info, module, time, remark) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, '') "
        "ON DUPLICATE KEY UPDATE realname = VALUES(realname), company_name = VALUES(company_name), "
        "idcard = VALUES(idcard), phone = VALUES(phone), certifi_name = VALUES(certifi_name), "
        "certify_id = VALUES(certify_id), status = VALUES(status), status_info = VALUES(status_info), "
        "module = VALUES(module), time = VALUES(time), remark = ''",
        {userId, s.realname, s.realname, s.idcard, s.phone, methodName, certifyId, status, statusInfo, s.rnid,
         baselib::common::Get_timestamp()});
    if (!saved.error.empty()) return "-1|" + saved.error;
    auto state = config.config.empty()
                     ? tx.Exec("UPDATE users SET certifi_status = ? WHERE id = ?", {status, userId})
                     : tx.Exec("UPDATE users SET certifi_status = ?, config = ? WHERE id = ?",
                               {status, config.config, userId});
    if (!state.error.empty()) return "-1|" + state.error;
    return "";
  });
}

std::string Submit(ResponseWriter& w, Request& r, const std::string& userId) {
  const Submission s = ReadSubmission(r);
  // One submission of a user at a time: a second copy sent while the first
  // waits for the module would pass the same code and pay for a second
  // check at the certification service.
  ZD::CacheFlag claim = ZD::ClaimCacheFlag("is_realname_submit_" + userId);
  if (!claim) return "-1|Verification already submitted, please wait";

  auto methods = baselib::mysql::ExecuteSqlRs("SELECT name FROM sysconfig WHERE id = ? AND type = 5 AND status = 1",
                                              {s.rnid});
  if (!methods.error.empty()) return "-1|" + methods.error;
  if (methods.rows.empty()) return "-1|Invalid SMS module ID";
  const std::string methodName = methods.rows.front()["name"];

  const baselib::mysql::TextResult certified =
      baselib::mysql::SingleValue2("SELECT certifi_status FROM users WHERE id = ?", {userId});
  if (!certified.error.empty()) return "-1|" + certified.error;
  if (certified.value == "1") return "-1|User realname already exists";
  if (s.realname.empty()) return "-1|Invalid name";
  if (!HasCharacters(s.idcard, 15) && !HasCharacters(s.idcard, 18)) return "-1|Invalid idcard";
  const baselib::mysql::TextResult onePerIdentity = ZD::ReadConfigChecked("is_realname");
  if (!onePerIdentity.error.empty()) return "-1|" + onePerIdentity.error;
  if (onePerIdentity.value == "1") {
    const baselib::mysql::TextResult others = baselib::mysql::SingleValue2(
        "SELECT COUNT(*) FROM usercertifi WHERE idcard = ? AND userid <> ?", {s.idcard, userId});
    if (!others.error.empty()) return "-1|" + others.error;
    if (others.value != "0") return "-1|当前实名信息已认证其他账号！";
  }
  if (!baselib::common::Check_Phone(s.phone)) return "-1|Invalid phone";
  const std::string codeKey = CodeKey("sms", "realname", AddressDigest(s.phone));
  if (s.nvcode.empty()) return "-1|Invalid vcode";
  switch (CheckCode(w, r, codeKey, s.nvcode)) {
    case CodeCheck::kOk: break;
    case CodeCheck::kWrong: return "-1|Invalid vcode";
    case CodeCheck::kExpired: return "-1|Invalid verification expired";
  }

  rModule::ModuleMap map = r.FormMap();
  map["rnid"] = s.rnid;
  map["action"] = "verifiedsubmit";
  map["realname"] = s.realname;
  map["idcard"] = s.idcard;
  map["phone"] = s.phone;
  map["userID"] = userId;
  const std::string reply = rModule::Action(w, r, "getRealnameResponse", map);

  if (reply.starts_with("0")) {
    ConsumeCode(w, r, codeKey);
    std::string err = WriteOutcome(s, userId, methodName, "1", kVerified, "");
    return err.empty() ? "0" : err;
  }
  if (reply.starts_with("2|")) {
    std::vector<std::string> parts = baselib::common::SplitText(reply, '|');
    if (parts.size() != 3) return "-1|无效的返回参数，人脸认证必须返回3个参数";
    ConsumeCode(w, r, codeKey);
    std::string err = WriteOutcome(s, userId, methodName, "2", kInProgress, parts[1]);
    return err.empty() ? reply : err;
  }
  // The code stays: the client may try again until it expires.
  return reply.empty() ? "-1|未知错误,目标范围空！" : reply;
}

std::string Query(ResponseWriter& w, Request& r, const std::string& userId) {
  auto records = baselib::mysql::ExecuteSqlRs("SELECT * FROM usercertifi WHERE userid = ?", {userId});
  if (!records.error.empty()) return "-1|" + records.error;
  std::string out;
  for (auto& record : records.rows) {
    rModule::ModuleMap map = {{"rnid", record["module"]}, {"action", "verifiedquery"}, {"userID", userId}};
    // A module asked with no configuration would answer for settings it
    // does not have: an unread one is the error.
    const baselib::mysql::TextResult moduleConfig =
        baselib::mysql::SingleValue2("SELECT config FROM sysconfig WHERE id = ? AND type = 5", {record["module"]});
    if (!moduleConfig.error.empty()) return "-1|" + moduleConfig.error;
    map["moduleConfig"] = moduleConfig.value;
    for (const char* column : {"realname", "company_name", "company_organ_code", "idcard", "phone", "bank",
                               "certifi_name", "certifi_type", "certify_id", "status", "custom_field1",
                               "custom_field2"}) {
      map[column] = record[column];
    }
    const std::string reply = rModule::Action(w, r, "getRealnameResponse", map);
    if (reply == "0") {
      std::string err = baselib::mysql::ExecuteSql_Arr(
          {{"UPDATE usercertifi SET status = 1, status_info = ? WHERE id = ?", {kVerified, record["id"]}},
           {"UPDATE users SET certifi_status = 1 WHERE id = ?", {userId}}});
      out = err.empty() ? "0" : "-1|" + err;
    } else if (reply.starts_with("-1|")) {
      const std::string message = reply.substr(3);
      std::string err = baselib::mysql::ExecuteSql_Arr(
          {{"UPDATE usercertifi SET status_info = ? WHERE id = ?",
            {baselib::common::CheckRune(message, 255), record["id"]}},
           {"INSERT INTO logs (userid, type, remark, status, time) VALUES (?, -1, ?, -1, ?)",
            {userId, baselib::common::CheckRune("实名认证错误：" + message, 255), baselib::common::Get_timestamp()}}});
      out = err.empty() ? reply : "-1|" + err;
    } else {
      out = reply;
    }
  }
  return out;
}

}  // namespace

std::string VerifiedForm(ResponseWriter& w, Request& r) {
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  if (userId == "0") return "";  // GetUCS has written the sign-in script
  const std::string at = r.FormValue("at");
  if (r.method == "POST") {
    if (at == "save") w.Write(Submit(w, r, userId));
    return "";
  }
  if (at == "verifiedquery") {
    std::string reply = Query(w, r, userId);
    if (!reply.empty()) w.Write(reply);
    return "";
  }
  return VerifiedPage(w, r, userId);
}

}  // namespace rUser
