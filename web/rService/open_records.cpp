/*
 * Keeps the userfield rows that mark unfinished money work: Write inserts one and returns its id,
 * Update replaces its value, and Claim or ClaimIn deletes it. The delete's row count decides who
 * settles a record, since just one of several claimants sees 1.
 */
#include "web/rService/open_records.h"

#include "baselib/common/log.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"

namespace rService::open {

Written Write(const std::string& userId, const std::string& serviceId, const char* name, const nlohmann::json& value) {
  Written out;
  auto r = baselib::mysql::ExecuteSql_Affected(
      "INSERT INTO userfield (userid, type, sid, name, value) VALUES (?, ?, ?, ?, ?)",
      {userId, kHeldUpgradeType, serviceId, name, value.dump()});
  out.error = r.error;
  if (r.error.empty()) out.id = std::to_string(r.insertId);
  return out;
}

// The delete shares the caller's transaction, so a rollback brings the record back for a later
// claim.
std::string ClaimIn(baselib::mysql::Tx& tx, const std::string& id) {
  auto claimed = tx.Exec("DELETE FROM userfield WHERE id=? AND type=?", {id, kHeldUpgradeType});
  if (!claimed.error.empty()) return claimed.error;
  return claimed.affected == 1 ? "" : kSettled;
}

std::string Claim(const std::string& id) {
  auto claimed = baselib::mysql::ExecuteSql_Affected("DELETE FROM userfield WHERE id=? AND type=?",
                                                     {id, kHeldUpgradeType});
  if (!claimed.error.empty()) return claimed.error;
  return claimed.affected == 1 ? "" : kSettled;
}

std::string Update(const std::string& id, const nlohmann::json& value) {
  // A record already claimed matches no row, which is not an error: the result is still "".
  return baselib::mysql::ExecuteSql("UPDATE userfield SET value=? WHERE id=? AND type=?",
                                    {value.dump(), id, kHeldUpgradeType});
}

std::string Text(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  // A member of another type, such as the number 5, also gives "" instead of throwing.
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string NoteForTheOperator(const char* subject, const std::string& userId, const std::string& serviceId,
                               const std::string& remark) {
  const std::string text = baselib::common::CheckRune(remark, 255);
  // Logged before the insert, so the note survives in the log even when the database fails.
  baselib::common::Log(subject, " for user ", userId, ": ", text);
  return baselib::mysql::ExecuteSql(
      "INSERT INTO logs (userid, serviceid, type, price, remark, status, time) VALUES (?, ?, 1, 0, ?, -1, ?)",
      {userId, serviceId, text, baselib::common::ConverSqlTime()});
}

}  // namespace rService::open
