// A new e-mail address or mobile number, proven by the code sent to it and,
// once the current one is verified, by the code sent to the current one.
#include <string>

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rUser/profile_actions.h"
#include "web/rUser/proofs.h"

namespace rUser {
namespace {

// The words of one kind of contact.
struct ContactKind {
  const char* column;   // users column, also the form field
  const char* channel;  // vt of the codes
  const char* flag;     // config member: the current one is verified
  const char* invalid;
  const char* wrongNew;
  const char* wrongOld;
};

constexpr ContactKind kEmail{"email", "email", "mail_verified", "-1|Invalid email", "-1|Invalid new email vCode",
                             "-1|Invalid original email vCode"};
constexpr ContactKind kMobile{"phone", "sms", "mobile_verified", "-1|Invalid mobile", "-1|Invalid new mobile vCode",
                              "-1|Invalid original mobile vCode"};

constexpr char kExpired[] = "-1|Invalid verification expired";

}  // namespace

std::string ChangeContact(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& userId,
                          bool mobile) {
  const ContactKind& kind = mobile ? kMobile : kEmail;
  const std::string value = baselib::common::ConvertString(r.FormValue(kind.column));
  const std::string newCode = baselib::common::ConvertString(r.FormValue("nvcode"));
  const std::string oldCode = baselib::common::ConvertString(r.FormValue("ovcode"));
  if (!(mobile ? baselib::common::Check_Phone(value) : baselib::common::Check_Email(value))) return kind.invalid;

  // Each code keeps its end time and its count of wrong answers.
  const std::string newKey = CodeKey(kind.channel, "verifycontact", AddressDigest(value));
  switch (CheckCode(w, r, newKey, newCode)) {
    case CodeCheck::kOk: break;
    case CodeCheck::kWrong: return kind.wrongNew;
    case CodeCheck::kExpired: return kExpired;
  }

  auto rows = baselib::mysql::ExecuteSqlRs(std::string("SELECT ") + kind.column + ", config FROM users WHERE id = ?",
                                           {userId});
  if (!rows.error.empty()) return "-1|" + rows.error;
  if (rows.rows.empty()) return kind.wrongNew;
  auto& user = rows.rows.front();
  std::string oldKey;
  if (baselib::json::GetValue(user["config"], kind.flag) == "1") {
    oldKey = CodeKey(kind.channel, "editcontact", AddressDigest(user[kind.column]));
    switch (CheckCode(w, r, oldKey, oldCode)) {
      case CodeCheck::kOk: break;
      case CodeCheck::kWrong: return kind.wrongOld;
      case CodeCheck::kExpired: return kExpired;
    }
  }

  // An account that never stored a config (the column's default) has no flags yet.
  auto [config, error] = baselib::json::Deserialize2(user["config"].empty() ? "{}" : user["config"]);
  if (!error.empty()) return "-1|" + error;
  config[kind.flag] = "1";
  auto encoded = baselib::json::Serialize(config);
  if (!encoded.error.empty()) return "-1|" + encoded.error;
  std::string err = baselib::mysql::ExecuteSql(
      std::string("UPDATE users SET ") + kind.column + " = ?, config = ? WHERE id = ?", {value, encoded.bytes, userId});
  if (!err.empty()) return "-1|" + err;
  // Both codes have done their work: neither proves anything again.
  ConsumeCode(w, r, newKey);
  if (!oldKey.empty()) ConsumeCode(w, r, oldKey);
  return "0";
}

}  // namespace rUser
