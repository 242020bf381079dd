// The client's reseller API key: made, replaced or removed here, and sent to
// its owner only by mail. The account keeps the key's digest alone.
#include <string>
#include <vector>

#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/api_key.h"
#include "web/ZD/message_queue.h"
#include "web/rUser/area_settings.h"
#include "web/rUser/profile_actions.h"

namespace rUser {
namespace {

using baselib::common::ReplaceAll;

// The key mail: the template with the key in its tag. A template that lost
// the tag still carries the key, at its end: the mail is the key's only way
// to its owner.
std::string KeyMailBody(const std::string& templateBody, const std::string& key) {
  std::string body = baselib::common::UnConvertString(templateBody);
  const bool tagged = body.find("{$verification_code}") != std::string::npos ||
                      body.find("{＄verification_code}") != std::string::npos;
  body = ReplaceAll(ReplaceAll(body, "{$verification_code}", key), "{＄verification_code}", key);
  if (!tagged) body += "<p>" + key + "</p>";
  return body;
}

}  // namespace

std::string ManageApiKey(baselib::http::Request& r, const std::string& userId) {
  const std::string ac = baselib::common::ConvertString(r.FormValue("ac"));
  auto rows = baselib::mysql::ExecuteSqlRs("SELECT apikey, email, config FROM users WHERE id = ?", {userId});
  if (!rows.error.empty()) return "-1|" + rows.error;
  if (rows.rows.empty()) return "0|0";
  auto& user = rows.rows.front();

  std::vector<baselib::mysql::Statement> batch;
  if (ac == "disable") {
    batch.push_back({"UPDATE users SET apikey = '' WHERE id = ?", {userId}});
  } else if (ac != "enable" && ac != "generate") {
    // Only the key's digest is kept: an existing key cannot be sent again,
    // only replaced.
    if (!user["apikey"].empty()) return "-1|API key can not be sent again, generate a new one";
    return "0|0";
  } else {
    if (baselib::json::GetValue(user["config"], "mail_verified") != "1") return "-1|Email is not verified";
    const std::string key = ZD::NewApiKey();
    batch.push_back({"UPDATE users SET apikey = ? WHERE id = ?", {ZD::ApiKeyDigest(key), userId}});
    MessageTemplate t = ReadMessageTemplate("mail_apikey");
    batch.push_back(ZD::SendMessages(true, userId, "0", t.subject, KeyMailBody(t.body, key), user["email"], "3",
                                     t.sendername, t.ishtml, /*blankAfterSend=*/true)
                        .statement);
  }
  std::string err = baselib::mysql::ExecuteSql_Arr(batch);
  if (!err.empty()) return "-1|" + err;
  return ac == "disable" ? "0|0" : "0|1";
}

}  // namespace rUser
