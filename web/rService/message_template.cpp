/*
 * Loads one message template from sysconfig, taking the subject and body from columns of their own
 * and the sender settings from JSON in value.
 */
#include "web/rService/message_template.h"

#include "baselib/common/sanitiser.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"

namespace rService {

MessageTemplate ReadMessageTemplate(const std::string& ename) {
  MessageTemplate t;
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT name, value, config FROM sysconfig WHERE type=9 AND ename=? ORDER BY id LIMIT 1", {ename});
  // Set before the empty check, so a failed read isn't mistaken for a missing template.
  t.error = rs.error;
  if (rs.rows.empty()) return t;
  auto& row = rs.rows.front();
  t.subject = row["name"];
  t.body = baselib::common::UnConvertString(row["config"]);
  t.sendername = baselib::json::JsonGetValue2(row["value"], "sendername");
  t.ishtml = baselib::json::JsonGetValue2(row["value"], "ishtml");
  return t;
}

}  // namespace rService
