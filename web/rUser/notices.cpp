/*
 * Turns a stored message template into a queued message: AccountTags gathers the values,
 * FillTemplate puts them into the text, and QueueMessage adds the resulting statement to a batch
 * that the caller has to run.
 */
#include "web/rUser/notices.h"

#include "baselib/common/sanitiser.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/message_queue.h"

namespace rUser {

TagMap AccountTags(const std::string& userId) {
  TagMap tags{{"user_id", userId}};
  auto rows = baselib::mysql::ExecuteSqlRs(
      "SELECT username, name, email, vcount, balance, total, phone FROM users WHERE id = ?", {userId});
  // After a failed read or for an unknown id the map holds user_id alone, with no error passed on.
  if (!rows.error.empty() || rows.rows.empty()) return tags;
  auto& u = rows.rows.front();
  tags["user_name"] = u["username"];
  tags["nickname"] = u["name"];
  tags["user_mail"] = u["email"];
  tags["user_services"] = u["vcount"];
  tags["user_balance"] = u["balance"];
  tags["user_total"] = u["total"];
  tags["user_mobile"] = u["phone"];
  return tags;
}

std::string FillTemplate(const std::string& text, TagMap& tags, baselib::http::ResponseWriter& w,
                         const baselib::http::Request& r) {
  // Un-sanitising comes first, so the tag values themselves are not un-converted here.
  return ZD::SetMsgTags(baselib::common::UnConvertString(text), tags, w, r);
}

void QueueMessage(Batch& batch, const std::string& userId, const std::string& title, const std::string& content,
                  const std::string& sendto, const std::string& type, const MessageTemplate& t) {
  batch.push_back(
      ZD::SendMessages(true, userId, "0", title, content, sendto, type, t.sendername, t.ishtml).statement);
}

}  // namespace rUser
