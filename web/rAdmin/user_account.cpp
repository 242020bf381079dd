// Saving, adding and deleting accounts from the console.
#include <string>
#include <vector>

#include "baselib/common/patterns.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/encryption/password.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/value_cache.h"
#include "web/rAdmin/group_rights.h"
#include "web/rAdmin/user_actions.h"

namespace rAdmin {
namespace {

using baselib::mysql::Statement;

constexpr char kInvalidUsername[] = "Invalid username";
constexpr char kInvalidEmail[] = "Invalid email";
constexpr char kOtherAdministrator[] = "Can not modify other administrator's profile";
constexpr char kServicesExist[] = "Services exist";
constexpr char kDeleteAdministrator[] = "Can not delete administrator";
constexpr char kBalanceLeft[] = "Balance is not 0";
constexpr char kEmptyNameOrPassword[] = "用户或密码不能为空！";
constexpr char kBadEmail[] = "邮箱格式不正确";
constexpr char kNameTaken[] = "用户名已存在,请更换一个！";

// A user name stands inside the login cookies between "." separators: only
// letters and digits, at most 50 of them.
bool IsUserName(const std::string& name) { return !name.empty() && baselib::common::Check_AZ_09(name); }

bool IsDuplicateKey(const std::string& error) { return error.starts_with("Error 1062"); }

// Whether another user than id already has value in column.
std::string TakenBy(const char* column, const std::string& value, const std::string& id, bool& taken) {
  auto found = baselib::mysql::SingleValue2(
      std::string("SELECT id FROM users WHERE ") + column + " = ? AND id <> ? LIMIT 1", {value, id});
  taken = found.error.empty() && !found.value.empty();
  return found.error;
}

// The stored config with the two verification flags set, every other
// member kept; error set when the stored text is not a JSON object.
std::string WithVerifiedFlags(const std::string& stored, const std::string& mail, const std::string& mobile,
                              std::string& error) {
  nlohmann::json config = nlohmann::json::object();
  if (!stored.empty()) {
    auto [parsed, parseError] = baselib::json::Deserialize(stored);
    if (!parseError.empty()) {
      error = parseError;
      return "";
    }
    config = std::move(parsed);
  }
  config["mail_verified"] = mail;
  config["mobile_verified"] = mobile;
  auto encoded = baselib::json::Serialize(config);
  error = encoded.error;
  return encoded.bytes;
}

}  // namespace

void SetBanMark(const std::string& id, bool banned) {
  if (banned) {
    ZD::Add_Cache0("is_banned_user_id_" + id, "yes");
  } else {
    ZD::Delete_Cache("is_banned_user_id_" + id);
  }
  ZD::Delete_Cache("is_userstatus_" + id);
}

std::string SaveAccount(const std::string& uid, ResponseWriter& w, Request& r) {
  std::string id = Id(r, "id");
  std::string utype = Id(r, "utype");
  const std::string status = Id(r, "status");
  const std::string certifi = Number(r, "certifi_status");
  const std::string username = Text(r, "username", 50);
  const std::string email = Text(r, "email", 50);
  std::string qq = Text(r, "qq", 50);
  std::string phone = Text(r, "phone", 50);
  if (!baselib::common::IsNum(qq)) qq.clear();
  if (!baselib::common::IsNum(phone)) phone.clear();
  const std::string mail = r.FormValue("mail_verified") == "1" ? "1" : "0";
  const std::string mobile = r.FormValue("mobile_verified") == "1" ? "1" : "0";
  const std::string password = Text(r, "password");
  const std::string adminps = Text(r, "adminps");

  auto stored = baselib::mysql::ExecuteSqlRs("SELECT id, utype, config FROM users WHERE id = ?", {id});
  if (!stored.error.empty()) return ReplyError(w, stored.error);
  if (id == "0" || stored.rows.empty()) return ReplyError(w, kInvalidUserId);
  // The id as stored ("007" is user 7): the ban mark and the own-account
  // test go by it.
  id = stored.rows.front()["id"];
  if (!IsUserName(username)) return ReplyError(w, kInvalidUsername);
  if (!baselib::common::Check_Email(email)) return ReplyError(w, kInvalidEmail);
  // Without every right an administrator can neither make anybody an
  // administrator nor touch another administrator's account, and keeps
  // his own group.
  const ZD::AdminRight every = HoldsEveryRight(w, r, uid);
  if (!every.error.empty()) return ReplyError(w, every.error);
  if (!every.allowed) {
    const std::string& storedGroup = stored.rows.front()["utype"];
    const baselib::mysql::TextResult newKind = ZD::GroupKind(utype);
    if (!newKind.error.empty()) return ReplyError(w, newKind.error);
    const baselib::mysql::TextResult storedKind = ZD::GroupKind(storedGroup);
    if (!storedKind.error.empty()) return ReplyError(w, storedKind.error);
    if (newKind.value == "10") utype = storedGroup;
    if (storedKind.value == "10") {
      if (id != uid) return ReplyError(w, kOtherAdministrator);
      utype = storedGroup;
    }
  }
  std::string error;
  const std::string config = WithVerifiedFlags(stored.rows.front()["config"], mail, mobile, error);
  if (!error.empty()) return ReplyError(w, error);
  bool taken = false;
  if (error = TakenBy("username", username, id, taken); !error.empty() || taken) {
    return ReplyError(w, error.empty() ? "Username exists" : error);
  }
  if (error = TakenBy("email", email, id, taken); !error.empty() || taken) {
    return ReplyError(w, error.empty() ? "Email exists" : error);
  }
  if (phone != "0") {
    if (error = TakenBy("phone", phone, id, taken); !error.empty() || taken) {
      return ReplyError(w, error.empty() ? "Phone exists" : error);
    }
  }

  // The service count is not taken from the form: it follows the user's
  // services, which orders and removals change while the editor is open.
  std::string sets =
      "username = ?, name = ?, email = ?, utype = ?, phone = ?, qq = ?, referral = ?, apikey = ?, "
      "reseller = ?, cvdate = ?, dvcount = ?, config = ?, status = ?, certifi_status = ?, remark = ?";
  baselib::mysql::Params params = {username,          Text(r, "name", 50), email,
                                   utype,             phone,               qq,
                                   Id(r, "referral"), Text(r, "apikey", 255), Id(r, "reseller"),
                                   Id(r, "cvdate"),   Id(r, "dvcount"),    config,
                                   status,            certifi,             Text(r, "remark", 255)};
  // Staff-set passwords are stored as every password is: an Argon2id digest,
  // with no older form left to remember.
  for (const auto& [column, plain] : {std::pair{"password", password}, std::pair{"adminps", adminps}}) {
    if (plain.empty()) continue;
    std::string digest = baselib::encryption::HashPassword(plain);
    if (digest.empty()) return ReplyError(w, "Invalid password");
    sets += std::string(", ") + column + " = ?";
    params.emplace_back(digest);
  }
  if (!password.empty()) sets += ", otherfield = ''";
  params.emplace_back(id);
  std::vector<Statement> batch = {{"UPDATE users SET " + sets + " WHERE id = ?", params}};
  std::string fields;
  baselib::mysql::Params fieldValues;
  for (int n = 1; n <= 10; ++n) {
    const std::string field = "extfield" + std::to_string(n);
    fields += (n == 1 ? "" : ", ") + field + " = ?";
    fieldValues.emplace_back(Text(r, field, 255));
  }
  fieldValues.emplace_back(id);
  batch.push_back({"UPDATE users SET " + fields + " WHERE id = ?", fieldValues});
  batch.push_back({"UPDATE usercertifi SET status = ? WHERE userid = ?", {certifi, id}});
  error = baselib::mysql::ExecuteSql_Arr(batch);
  if (IsDuplicateKey(error)) return ReplyError(w, "Username exists");
  if (!error.empty()) return ReplyError(w, error);
  // Only a stored ban signs the user out; a refused save changes nothing.
  SetBanMark(id, status == "2");
  return Reply(w, "0");
}

std::string AddAccount(ResponseWriter& w, Request& r) {
  const std::string username = Text(r, "username");
  const std::string password = Text(r, "password");
  const std::string email = Text(r, "email");
  if (username.empty() || password.empty()) return ReplyError(w, kEmptyNameOrPassword);
  if (!baselib::common::Check_Email(email)) return ReplyError(w, kBadEmail);
  // The name becomes a login cookie's field: the pattern every save checks.
  if (username.size() > 50 || !IsUserName(username)) return ReplyError(w, kInvalidUsername);
  std::string phone = Text(r, "phone");
  if (!baselib::common::Check_Phone(phone)) phone = "0";
  auto existing = baselib::mysql::SingleValue2("SELECT id FROM users WHERE username = ? LIMIT 1", {username});
  if (!existing.error.empty()) return ReplyError(w, existing.error);
  if (!existing.value.empty()) return ReplyError(w, kNameTaken);
  const std::string digest = baselib::encryption::HashPassword(password);
  if (digest.empty()) return ReplyError(w, "Invalid password");
  std::string error = baselib::mysql::ExecuteSql(
      "INSERT INTO users (username, password, email, phone, qq, config, remark, regtime, login_ip, reg_ip) "
      "VALUES (?, ?, ?, ?, ?, '{\"mail_verified\":\"0\",\"mobile_verified\":\"0\"}', ?, ?, '127.0.0.1', '127.0.0.1')",
      {username, digest, email, phone, Text(r, "qq", 255), Text(r, "remark", 250),
       static_cast<long long>(baselib::common::Get_timestamp())});
  if (IsDuplicateKey(error)) return ReplyError(w, kNameTaken);
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string DeleteAccount(const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  if (id == "0") return Reply(w, "0");
  // Decided under the row's lock, so a balance change or an order arriving
  // meanwhile cannot slip in between the checks and the deletion.
  std::string refusal;
  std::string deleted;  // the id as stored ("007" is user 7), once deleted
  std::string error = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    refusal.clear();
    deleted.clear();
    auto user = tx.Query("SELECT id, username, utype, balance FROM users WHERE id = ? FOR UPDATE", {id});
    if (!user.error.empty()) return user.error;
    if (user.rows.empty()) return "";  // nothing to delete
    auto services = tx.Query("SELECT count(id) AS n FROM services WHERE userid = ?", {id});
    if (!services.error.empty()) return services.error;
    auto& row = user.rows.front();
    const baselib::mysql::TextResult groupKind = ZD::GroupKind(row["utype"]);
    if (!groupKind.error.empty()) return groupKind.error;
    if (services.rows.empty() || services.rows.front()["n"] != "0") {
      refusal = kServicesExist;
    } else if (groupKind.value == "10") {
      refusal = kDeleteAdministrator;
    } else if (row["balance"] != "0.00" && row["balance"] != "0") {
      refusal = kBalanceLeft;
    }
    if (!refusal.empty()) return "";
    // The journal and the logs stay: the books keep what the account did.
    for (const char* sql : {"DELETE FROM tickets WHERE userid = ?", "DELETE FROM users WHERE id = ?"}) {
      if (auto done = tx.Exec(sql, {id}); !done.error.empty()) return done.error;
    }
    deleted = row["id"];
    return tx
        .Exec("INSERT INTO logs (userid, serviceid, type, price, status, time, remark) VALUES (?, 0, 0, 0, 1, ?, ?)",
              {deleted, static_cast<long long>(baselib::common::Get_timestamp()),
               baselib::common::CheckRune("删除用户 #" + deleted + " " + row["username"] + "，操作员 #" + uid, 255)})
        .error;
  });
  if (!error.empty()) return ReplyError(w, error);
  if (!refusal.empty()) return ReplyError(w, refusal);
  // A session of the deleted account ends with its next request.
  if (!deleted.empty()) SetBanMark(deleted, true);
  return Reply(w, "0");
}

}  // namespace rAdmin
