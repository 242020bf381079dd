/*
 * Creates user accounts from the registration form and signs the new user in. RegForm collects and
 * cleans the fields, checks the captcha and the mailed or texted codes, and passes everything on
 * in one string map. RegForm2 applies the account rules, looks up referrer and reseller, and
 * inserts the user together with the queued notices in one transaction. Its result is a text split
 * by '|', which RegForm takes apart to decide on the error reply, the spending of the codes and
 * the login cookies. Throughout, "0" stands for no phone, no referrer or no reseller, and a lookup
 * that fails stops the registration.
 */
#include "web/rUser/registration.h"

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_case.h"
#include "baselib/common/time_forms.h"
#include "baselib/encryption/password.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/session/sessionclass.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/settings.h"
#include "web/rUser/area_settings.h"
#include "web/rUser/client_address.h"
#include "web/rUser/notices.h"
#include "web/rUser/proofs.h"

namespace rUser {
namespace {

using baselib::common::ConvertString;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using Map = std::map<std::string, std::string>;

// A missing key reads as "" and is not added to the map, as operator[] would do.
std::string Get(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// refusal when the count is above 0, "" when 0; a count that cannot be read
// is the database's error, never "no such account".
std::string RefuseIfCounted(const char* sql, const std::string& value, const char* refusal) {
  const baselib::mysql::TextResult count = baselib::mysql::SingleValue2(sql, {value});
  if (!count.error.empty()) return "-1|" + count.error;
  return baselib::common::StringToInt64(count.value) > 0 ? refusal : "";
}

// Tests name, address and number in that order and reports the first one taken. A phone of "0"
// means none was given and is not tested, so many accounts may lack one. RegForm2 calls this
// before the insert and again when the insert finds a duplicate.
std::string DuplicateRefusal(const std::string& username, const std::string& email, const std::string& phone) {
  if (std::string r = RefuseIfCounted("SELECT COUNT(*) FROM users WHERE username = ?", username, "-1|Username exists");
      !r.empty()) {
    return r;
  }
  if (std::string r = RefuseIfCounted("SELECT COUNT(*) FROM users WHERE email = ?", email, "-1|Email exists");
      !r.empty()) {
    return r;
  }
  if (phone == "0") return "";
  return RefuseIfCounted("SELECT COUNT(*) FROM users WHERE phone = ?", phone, "-1|Phone number exists");
}

// The refusal of a name holding a banned word; a list that cannot be read
// is the database's error, never an empty list.
std::string BannedWordRefusal(const std::string& username) {
  const baselib::mysql::TextResult list = baselib::mysql::SingleValue2(
      "SELECT config FROM sysconfig WHERE type = 0 AND ename = 'username_blacklist' LIMIT 1");
  if (!list.error.empty()) return "-1|" + list.error;
  for (const std::string& raw : baselib::common::SplitText(list.value, ',')) {
    std::string word = baselib::common::Trim(raw);
    // An empty entry, as in "admin,,root", must be skipped because an empty word is found in every
    // name. The match is anywhere in the name: "root" also refuses "myroot1".
    if (!word.empty() && username.find(word) != std::string::npos) return "-1|Username containing banned words";
  }
  return "";
}

// The referrer's id when it exists and its group may refer, else "0"; the
// database's error when it cannot be read (the account would be made
// without its referrer for good).
baselib::mysql::TextResult Referrer(const std::string& referral) {
  if (referral.empty() || referral == "0") return {"0", ""};
  // A value that passes IsNum is looked up as an id only, anything else as a username.
  auto rows = baselib::common::IsNum(referral)
                  ? baselib::mysql::ExecuteSqlRs("SELECT id, utype FROM users WHERE id = ?", {referral})
                  : baselib::mysql::ExecuteSqlRs("SELECT id, utype FROM users WHERE username = ?", {referral});
  if (!rows.error.empty()) return {"", rows.error};
  // An unknown referrer is no error; the account is simply made without one.
  if (rows.rows.empty()) return {"0", ""};
  const baselib::mysql::TextResult config = baselib::mysql::SingleValue2(
      "SELECT config FROM usertype WHERE utype = ? ORDER BY id ASC LIMIT 1", {rows.rows.front()["utype"]});
  if (!config.error.empty()) return config;
  // The id comes from the row found, so an id is stored even when the link carried a username.
  return {baselib::json::GetValue(config.value, "allow_referral") == "1" ? rows.rows.front()["id"] : "0", ""};
}

// The reseller's id and price group, both "0" when there is no such
// reseller; error is the database's when it cannot be read.
struct ResellerChoice {
  // The defaults already mean "no reseller", so an empty {} is a valid answer.
  std::string id = "0";
  std::string priceGroup = "0";
  std::string error;
};
ResellerChoice Reseller(const std::string& reseller) {
  if (reseller == "0" || reseller.empty()) return {};
  // The join makes the reseller count only if his utype has a usertype row; LIMIT 1 covers several
  // rows with that utype.
  auto rows = baselib::mysql::ExecuteSqlRs(
      "SELECT u.id FROM users u JOIN usertype t ON t.utype = u.utype WHERE u.id = ? LIMIT 1", {reseller});
  if (!rows.error.empty()) return {"0", "0", rows.error};
  if (rows.rows.empty()) return {};
  const baselib::mysql::TextResult group = baselib::mysql::SingleValue2(
      "SELECT id FROM resellers WHERE userid = ? AND type = 4 ORDER BY id ASC LIMIT 1", {reseller});
  if (!group.error.empty()) return {"0", "0", group.error};
  // A reseller without a type 4 row is kept, with price group "0".
  return {rows.rows.front()["id"], group.value.empty() ? "0" : group.value, ""};
}

}  // namespace

// Picks the address that the reply sends the browser to after registration. Accepted are a path on
// this site or an http/https address on the main host; the result is the lower-cased text.
// Anything else is replaced by the console path with a time stamp as its query.
std::string ReturnAddress(const std::string& rurl) {
  std::string url = baselib::common::ToLowerSimple(rurl);
  bool usable = !url.empty() && url.find("javascript:") == std::string::npos;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) usable = false;
  }
  if (usable) {
    // "/" alone and "/user" are paths of this site. "//host" and "/\host" are not, since browsers
    // read them as another host. The size test comes first so that url[1] exists when it is read.
    const bool relative = url[0] == '/' && (url.size() == 1 || (url[1] != '/' && url[1] != '\\'));
    bool own = false;
    for (const char* scheme : {"http://", "https://"}) {
      std::string site = std::string(scheme) + ZD::GetMainHost();
      if (!url.starts_with(site)) continue;
      // Beginning with the site is not enough, as a longer host name can begin the same way. What
      // follows the host decides: the end of the text, '/' or '?' is accepted, while a '.' or '-'
      // is not.
      size_t at = site.size();
      if (at < url.size() && url[at] == ':') {
        // A port, never "host:...@elsewhere".
        size_t end = url.find_first_not_of("0123456789", at + 1);
        // No digit after the colon, as in ":/x", is no port. With ":8080/x" the position moves on
        // to the '/', which is accepted below; with ":80@x" it stops at the '@', which is not.
        if (end == at + 1) continue;
        at = end == std::string::npos ? url.size() : end;
      }
      if (at == url.size() || url[at] == '/' || url[at] == '?') own = true;
    }
    if (relative || own) return url;
  }
  return ZD::GetConsoleFilePath() + "?" + baselib::common::Get_time_yymmddhhssmm();
}

// Returns "0|id|manual|login" on success and "-1|reason" otherwise, writing no reply of its own.
// The caller must have checked the codes already, since mail_verified and mobile_verified are
// taken from the map as given. The cheap field tests come before the database lookups, and nothing
// is inserted until all of them have passed.
std::string RegForm2(Map& map, ResponseWriter& w, Request& r) {
  SiteState site = ReadSiteState();
  if (!site.error.empty()) return "-1|" + site.error;
  if (site.closed) return "-1|" + (site.msg.empty() ? std::string("网站维护中！") : site.msg);
  std::string username = baselib::common::ToLowerSimple(Get(map, "username"));
  // The limits count bytes, not characters: "anna" with 4 is refused, "annab" with 5 passes.
  if (username.size() < 5 || username.size() > 50 || !baselib::common::CheckChar(username)) {
    return "-1|Invalid username";
  }
  std::string name = baselib::common::CheckRune(Get(map, "name"), 50);
  std::string password = Get(map, "password");
  // Both fields are measured before they are compared, so a short or missing repeat is reported as
  // a length error and not as a mismatch.
  if (password.size() < 6 || Get(map, "password1").size() < 6) return "-1|Invalid password length";
  if (password != Get(map, "password1")) return "-1|Password does not match";
  std::string email = Get(map, "email");
  if (!baselib::common::Check_Email(email)) return "-1|Invalid email";
  email = baselib::common::CheckRune(email, 255);
  if (std::string refused = AddressRefusal(r); !refused.empty()) return refused;
  if (std::string banned = BannedWordRefusal(username); !banned.empty()) return banned;
  // Unread field rules are no "nothing required": the account waits.
  const baselib::mysql::TextResult fields = ZD::ReadConfigChecked("user_extfield_setting");
  if (!fields.error.empty()) return "-1|" + fields.error;
  const std::string& fieldSetting = fields.value;
  std::vector<std::string> extra;
  // Exactly ten values are collected, blank ones included, because the insert below binds them by
  // position to extfield1 to extfield10.
  for (int n = 1; n <= 10; ++n) {
    std::string value = ConvertString(Get(map, "extfield" + std::to_string(n)));
    if (baselib::json::GetValue(fieldSetting, "required_" + std::to_string(n)) == "1" && value.empty()) {
      return "-1|" + std::to_string(n) + ".Can not be empty";
    }
    extra.push_back(baselib::common::CheckRune(value, 255));
  }
  std::string phone = Get(map, "phone").empty() ? "0" : Get(map, "phone");
  std::string qq = Get(map, "qq").empty() ? "0" : Get(map, "qq");
  // This early test gives the visitor the exact reason. It can't rule out a registration made in
  // the meantime, so the insert tests the same three values again.
  std::string refusal = DuplicateRefusal(username, email, phone);
  if (!refusal.empty()) return refusal;
  const baselib::mysql::TextResult referrer = Referrer(Get(map, "referral"));
  if (!referrer.error.empty()) return "-1|" + referrer.error;
  std::string referral = referrer.value;
  const ResellerChoice chosen = Reseller(Get(map, "reseller"));
  if (!chosen.error.empty()) return "-1|" + chosen.error;
  const std::string& reseller = chosen.id;
  const std::string& priceGroup = chosen.priceGroup;
  // A reseller sent with the form displaces the referrer. The test is on the value sent, so the
  // referrer is dropped even when Reseller found no such account.
  if (Get(map, "reseller") != "0" && !Get(map, "reseller").empty()) referral = "0";
  MessageTemplate mail = ReadMessageTemplate("mail_reg");
  if (!mail.error.empty()) return "-1|" + mail.error;
  MessageTemplate sms = ReadMessageTemplate("sms_reg");

  const AccessControl access = ReadAccessControl();
  if (!access.error.empty()) return "-1|" + access.error;
  // manual is stored as the status of the new account and also returned; login is only returned,
  // for RegForm to decide on the sign-in.
  const std::string manual = access.On("verification_manual") ? "1" : "0";
  const std::string login = access.On("verification_login") ? "1" : "0";
  // Only "1" counts as verified; a missing flag is stored as "0".
  std::string config = baselib::json::Serialize(baselib::json::StringMap{
                                                    {"mail_verified", Get(map, "mail_verified") == "1" ? "1" : "0"},
                                                    {"mobile_verified", Get(map, "mobile_verified") == "1" ? "1" : "0"}})
                           .bytes;
  // Hashed before the transaction opens, so that it isn't held open for the time this takes. An
  // empty digest must stop here, or it would be stored as the password.
  std::string digest = baselib::encryption::HashPassword(password);
  if (digest.empty()) return "-1|Password hashing failed";
  const long long now = baselib::common::Get_timestamp();
  const std::string regIp = Get(map, "reg_ip");
  const std::string notification = ZD::ReadNotificationSwitches("the registration of " + username);
  // A notice needs both its switch and an address that passes the format test.
  const bool mailNotice = baselib::json::GetValue(notification, "email_reg_notice") == "1" &&
                          baselib::common::Check_Email(email);
  const bool smsNotice = baselib::json::GetValue(notification, "sms_reg_notice") == "1" &&
                         baselib::common::Check_Phone(phone);

  std::string newId;
  std::string duplicate;
  // The uniqueness test is part of the insert, so that two registrations of
  // one name, address or number at the same moment make one account.
  std::string err = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    // Both variables live outside the lambda, so they are cleared at its start; a repeated run
    // could otherwise leave the id or the mark of an earlier one.
    newId.clear();
    duplicate.clear();
    // Bound strictly by position: these 15 values match the columns username to status, and the
    // ten extra fields make 25. The address and the time appear twice because registration also
    // counts as the first login.
    baselib::mysql::Params params{username, name, digest, email, phone, qq, referral, reseller, config, priceGroup,
                                  regIp, regIp, now, now, manual};
    for (const auto& v : extra) params.push_back(v);
    // These four serve the WHERE part: name, address, and the number twice, once for the "0" test
    // and once for the search.
    params.push_back(username);
    params.push_back(email);
    params.push_back(phone);
    params.push_back(phone);
    auto inserted = tx.Exec(
        "INSERT INTO users (username, name, password, email, phone, qq, referral, reseller, config, sutype, reg_ip, "
        "login_ip, regtime, logintime, status, extfield1, extfield2, extfield3, extfield4, extfield5, extfield6, "
        "extfield7, extfield8, extfield9, extfield10) "
        "SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? FROM DUAL "
        "WHERE NOT EXISTS (SELECT 1 FROM users WHERE username = ?) AND NOT EXISTS (SELECT 1 FROM users WHERE email = ?) "
        "AND (? = '0' OR NOT EXISTS (SELECT 1 FROM users WHERE phone = ?))",
        params);
    if (!inserted.error.empty()) return inserted.error;
    // No row and no error means that the WHERE part found a taken value. Returning "" keeps this
    // from being reported as a database error; the mark carries it out of the lambda.
    if (inserted.affected == 0) {
      duplicate = "duplicate";
      return "";
    }
    // The id is known only after the insert, and the notices below need it for their tags and
    // their owner.
    newId = std::to_string(inserted.insertId);
    TagMap tags{{"user_name", username}, {"nickname", name},         {"user_mail", email},
                {"user_services", "0"},  {"user_id", newId},         {"user_balance", "0.00"},
                {"user_total", "0.00"},  {"user_mobile", phone}};
    Batch batch;
    if (mailNotice) {
      QueueMessage(batch, newId, FillTemplate(mail.subject, tags, w, r), FillTemplate(mail.body, tags, w, r), email,
                   "6", mail);
    }
    if (smsNotice) QueueMessage(batch, newId, "SMS Sender", FillTemplate(sms.body, tags, w, r), phone, "106", sms);
    // The notices are written through the same transaction as the account, and the first one that
    // fails makes the whole registration return its error.
    for (const auto& s : batch) {
      auto done = tx.Exec(s.sql, s.params);
      if (!done.error.empty()) return done.error;
    }
    return "";
  });
  if (!err.empty()) return "-1|" + err;
  if (!duplicate.empty()) {
    // Asks again which value is taken, now that the other registration can be seen. If none shows
    // up any more, the general answer is used.
    refusal = DuplicateRefusal(username, email, phone);
    return refusal.empty() ? "-1|Username exists" : refusal;
  }
  // With id 57, manual approval on and login verification off this reads "0|57|1|0".
  return "0|" + newId + "|" + manual + "|" + login;
}

// Handles the form post and writes exactly one reply to w. Captcha and codes are checked before
// RegForm2 runs, but the codes are used up only after it succeeds, and the login cookies come last
// because they need the new id.
void RegForm(ResponseWriter& w, Request& r) {
  auto value = [&](const char* key) { return ConvertString(r.FormValue(key)); };
  Map map;
  for (const char* key : {"username", "name", "password", "password1", "email", "referral"}) map[key] = value(key);
  // A blank number becomes "0", which passes the IsNum test below and later means that none was
  // given.
  map["phone"] = value("phone").empty() ? "0" : value("phone");
  map["qq"] = value("qq").empty() ? "0" : value("qq");
  if (!baselib::common::IsNum(map["phone"])) return w.Write("-1|Invalid phone number");
  if (!baselib::common::IsNum(map["qq"])) return w.Write("-1|Invalid QQ number");
  std::string reseller = value("reseller");
  // A reseller that is no number becomes "0" here, so it does not displace the referrer in
  // RegForm2.
  map["reseller"] = baselib::common::IsNum(reseller) ? reseller : "0";
  // The extra fields are sanitised once, by RegForm2.
  for (int n = 1; n <= 10; ++n) map["extfield" + std::to_string(n)] = r.FormValue("extfield" + std::to_string(n));
  std::string rurl = ReturnAddress(r.FormValue("rurl"));

  const AccessControl access = ReadAccessControl();
  if (!access.error.empty()) return w.Write("-1|" + access.error);
  if (access.On("vcode_reg_graph") &&
      !CheckCaptcha(w, r, "reg", baselib::common::ToLowerSimple(value("vcode_graph")))) {
    return w.Write("-1|Invalid graph vcode");
  }
  std::vector<std::string> usedCodes;
  // The flags start at "0" and are raised only by a code that matched. Form fields of the same
  // names are never copied into the map.
  map["mail_verified"] = "0";
  map["mobile_verified"] = "0";
  // vt completes the name of the switch and goes into the code key; field is the form field with
  // the typed code; address and flag are keys of the map; wrong is the reply to a code that does
  // not match.
  struct Channel {
    const char* vt;
    const char* field;
    const char* address;
    const char* flag;
    const char* wrong;
  };
  for (const Channel& c : {Channel{"email", "vcode_email", "email", "mail_verified", "-1|Invalid email vcode"},
                           Channel{"sms", "vcode_sms", "phone", "mobile_verified", "-1|Invalid sms vcode"}}) {
    // A channel that is switched off is skipped and its flag stays "0", so the account is made
    // unverified.
    if (!access.On(std::string("vcode_reg_") + c.vt)) continue;
    // The key is built from the digest of the address being registered, so a code requested for
    // one address does not verify another.
    std::string key = CodeKey(c.vt, "reg", AddressDigest(map[c.address]));
    switch (CheckCode(w, r, key, baselib::common::ToLowerSimple(value(c.field)))) {
      case CodeCheck::kWrong: return w.Write(c.wrong);
      case CodeCheck::kExpired: return w.Write("-1|Invalid verification expired");
      case CodeCheck::kOk: break;
    }
    map[c.flag] = "1";
    // Only remembered here. If RegForm2 then refuses, say for a taken name, the visitor can send
    // the same code again.
    usedCodes.push_back(key);
  }
  map["reg_ip"] = RecordedAddress(r);

  std::string result = RegForm2(map, w, r);
  std::vector<std::string> parts = baselib::common::SplitText(result, '|');
  if (parts.size() < 2 || parts[0] != "0") {
    // Only the second part goes into the reply, again behind "-1|"; anything after a further '|'
    // in an error text is cut off.
    return w.Write("-1|" + (parts.size() > 1 ? parts[1] : result));
  }
  for (const auto& key : usedCodes) ConsumeCode(w, r, key);
  // The sign-in is withheld only when both manual approval and login verification are on:
  // "0|57|1|1" is held, "0|57|1|0" is signed in at once.
  const bool held = parts.size() == 4 && parts[2] == "1" && parts[3] == "1";
  if (!held) {
    // The session id is changed before the login cookies are set, so that the login does not carry
    // on under the id the visitor had before.
    baselib::session::sessionclass::RenewSessionId(w, r);
    std::string zduss = ZD::GetCookie_USS(w, r, "zduss",
                                          {{"cookieType", "user"},
                                           {"userid", parts[1]},
                                           {"username", map["username"]},
                                           {"usertype", "0"},
                                           {"domain", r.host},
                                           {"userip", RecordedAddress(r)},
                                           {"serverip", ""}});
    ZD::SetLoginCookie(w, "uname", map["username"]);
    ZD::SetLoginCookie(w, "zduss", zduss);
  }
  // The third field is left empty and must stay, since the address and the return page are found
  // by their position. A held account gets the same reply, only without the cookies.
  w.Write("0|" + map["username"] + "||" + map["email"] + "|" + rurl);
}

}  // namespace rUser
