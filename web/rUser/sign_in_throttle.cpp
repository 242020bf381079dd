/*
 * Counts failed password checks per subject as checklogin rows of the current day and turns a
 * subject away once its count reaches the limit. A caller builds its subjects, holds one
 * ThrottleGuard over all of them, asks RefuseAtLimit about each, and runs the FailureRow statement
 * before the guard goes, so the next attempt for the same subject sees the new row. The counts
 * live in the database, while the locks are this process's own.
 */
#include "web/rUser/sign_in_throttle.h"

#include <algorithm>
#include <array>
#include <functional>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"
#include "web/rUser/area_settings.h"

namespace rUser {
namespace {

// Subjects share a fixed set of locks by hash: bounded memory whatever the
// number of names and addresses seen.
constexpr size_t kStripes = 64;
std::array<std::mutex, kStripes> g_stripes;

// Equal subjects land on the same stripe. Different ones may share it too, which costs waiting but
// mixes no counts, since the queries go by name and type.
size_t Stripe(const ThrottleSubject& s) { return std::hash<std::string>{}(s.type + "\n" + s.name) % kStripes; }

}  // namespace

// Account subjects carry "#" and the id: no typed name (letters, digits, "@",
// ".") can collide with one.
ThrottleSubject AccountSubject(const std::string& userId) { return {"#" + userId, "login"}; }
// The same "#" and id as the account subject; only the type keeps the two counts apart.
ThrottleSubject AdminSubject(const std::string& userId) { return {"#" + userId, "adminps"}; }
ThrottleSubject AddressSubject(const std::string& address) { return {address, "loginip"}; }

ThrottleLimits ThrottleLimitsOf(const AccessControl& access) {
  ThrottleLimits limits;
  limits.failures = std::max<long long>(1, access.Number("vcode_loginerr_count", 10));
  limits.windowSeconds = access.Number("vcode_disable_login_minute", 1) * 60;
  return limits;
}

ThrottleGuard::ThrottleGuard(const std::vector<ThrottleSubject>& subjects) {
  std::vector<size_t> stripes;
  for (const auto& s : subjects) stripes.push_back(Stripe(s));
  // Always in ascending order, each once: two guards never wait on each other.
  std::sort(stripes.begin(), stripes.end());
  // Two subjects can hash to one stripe, and locking a std::mutex twice in one thread is
  // undefined. Stripes 41, 7, 41 become 7, 41.
  stripes.erase(std::unique(stripes.begin(), stripes.end()), stripes.end());
  for (size_t i : stripes) locks_.emplace_back(g_stripes[i]);
}

LimitCheck AtLimit(const ThrottleSubject& subject, const ThrottleLimits& limits) {
  const std::string today = baselib::common::Get_yyyyMMdd();
  const long long now = baselib::common::Get_timestamp();
  const baselib::mysql::TextResult newest = baselib::mysql::SingleValue2(
      "SELECT runtime FROM checklogin WHERE name = ? AND datetime = ? AND type = ? ORDER BY runtime DESC, id DESC "
      "LIMIT 1",
      {subject.name, today, subject.type});
  if (!newest.error.empty()) return {newest.error, false};
  // With a window of 60, a newest failure 60 seconds old still counts and one 61 seconds old
  // clears the day's rows.
  if (baselib::common::IsNum(newest.value) && now - baselib::common::StringToInt64(newest.value) > limits.windowSeconds) {
    std::string cleared = baselib::mysql::ExecuteSql("DELETE FROM checklogin WHERE name = ? AND datetime = ? AND type = ?",
                                                     {subject.name, today, subject.type});
    return {cleared, false};
  }
  const baselib::mysql::TextResult failures = baselib::mysql::SingleValue2(
      "SELECT COUNT(*) FROM checklogin WHERE name = ? AND datetime = ? AND type = ?",
      {subject.name, today, subject.type});
  if (!failures.error.empty()) return {failures.error, false};
  // The limit itself refuses: with 10, nine failures pass and the tenth closes the subject.
  return {"", baselib::common::StringToInt64(failures.value) >= limits.failures};
}

std::string RefuseAtLimit(const ThrottleSubject& subject, const ThrottleLimits& limits, const std::string& tooFast) {
  const LimitCheck check = AtLimit(subject, limits);
  if (!check.error.empty()) return "-1|" + check.error;
  return check.atLimit ? tooFast : "";
}

// Only builds the statement. Its runtime and date come from the same two functions AtLimit
// compares with, so both must change together.
baselib::mysql::Statement FailureRow(const ThrottleSubject& subject) {
  return {"INSERT INTO checklogin (name, type, runtime, datetime) VALUES (?, ?, ?, ?)",
          {subject.name, subject.type, baselib::common::Get_timestamp(), baselib::common::Get_yyyyMMdd()}};
}

}  // namespace rUser
