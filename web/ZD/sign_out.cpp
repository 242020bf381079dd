/*
 * Decides whether a login cookie is still good by comparing two times in checklogin: the account's
 * latest sign-out and the moment the cookie was issued, stored under the cookie's SHA-256 hash.
 * RecordSignOut writes the first, RecordIssuedLogin the second, and EndedBySignOut compares them.
 * Lookups match today's date only. After a sign-out, a new cookie has to be passed to
 * RecordIssuedLogin, or EndedBySignOut treats it as ended.
 */
#include "web/ZD/sign_out.h"

#include <chrono>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/time_forms.h"
#include "baselib/encryption/encryption.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

// Microseconds: a sign-in right after a sign-out stays after it.
long long NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string AccountName(const std::string& userId) { return "#" + userId; }
std::string CacheKey(const std::string& userId) { return "is_signout_" + userId; }

// The time of the account's latest sign-out today ("" for none), kept in
// the cache for a short while; a cache clear only costs a query.
std::string LatestSignOut(const std::string& userId) {
  const std::string today = baselib::common::Get_yyyyMMdd();
  const long long now = baselib::common::Get_timestamp();
  std::string cached = Cache0(CacheKey(userId));
  // An entry reads sign-out time, time of caching, day, parted by bars. With no sign-out the first
  // part is empty, and that still counts as a hit and saves the query.
  size_t bar = cached.find('|');
  size_t bar2 = bar == std::string::npos ? std::string::npos : cached.find('|', bar + 1);
  if (bar2 != std::string::npos && cached.substr(bar2 + 1) == today &&
      now - baselib::common::StringToInt64(cached.substr(bar + 1, bar2 - bar - 1)) < kUserStatusCacheSeconds) {
    return cached.substr(0, bar);
  }
  auto latest = baselib::mysql::SingleValue2(
      "SELECT runtime FROM checklogin WHERE name = ? AND datetime = ? AND type = 'signout' ORDER BY runtime DESC LIMIT 1",
      {AccountName(userId), today});
  // An unreachable database ends no login it cannot judge.
  if (!latest.error.empty()) return "";
  Add_Cache0(CacheKey(userId), latest.value + "|" + std::to_string(now) + "|" + today);
  return latest.value;
}

}  // namespace

void RecordSignOut(const std::string& userId) {
  if (userId.empty() || userId == "0") return;
  const std::string today = baselib::common::Get_yyyyMMdd();
  const std::string at = std::to_string(NowMicros());
  baselib::mysql::ExecuteSql_Arr({
      {"DELETE FROM checklogin WHERE type IN ('signout', 'signin') AND datetime < ?", {today}},
      {"INSERT INTO checklogin (name, type, runtime, datetime) VALUES (?, 'signout', ?, ?)",
       {AccountName(userId), at, today}},
  });
  // Replaces a cached "no sign-out" at once; otherwise it would be believed until
  // kUserStatusCacheSeconds had passed.
  Add_Cache0(CacheKey(userId), at + "|" + std::to_string(baselib::common::Get_timestamp()) + "|" + today);
}

void RecordIssuedLogin(const std::string& userId, const std::string& cookie) {
  if (cookie.empty() || LatestSignOut(userId).empty()) return;
  baselib::mysql::ExecuteSql("INSERT INTO checklogin (name, type, runtime, datetime) VALUES (?, 'signin', ?, ?)",
                             {baselib::encryption::Sha256Hex(cookie), std::to_string(NowMicros()),
                              baselib::common::Get_yyyyMMdd()});
}

bool EndedBySignOut(const std::string& userId, const std::string& cookie) {
  const std::string signedOut = LatestSignOut(userId);
  if (signedOut.empty()) return false;
  const std::string issued = baselib::mysql::SingleValue(
      "SELECT runtime FROM checklogin WHERE name = ? AND datetime = ? AND type = 'signin' ORDER BY runtime DESC LIMIT 1",
      {baselib::encryption::Sha256Hex(cookie), baselib::common::Get_yyyyMMdd()});
  // A cookie without a sign-in row counts as issued before the sign-out. Equal times end it too:
  // with a sign-out at 500, a cookie of 500 is ended and one of 501 is not.
  return !baselib::common::IsNum(issued) ||
         baselib::common::StringToInt64(issued) <= baselib::common::StringToInt64(signedOut);
}

}  // namespace ZD
