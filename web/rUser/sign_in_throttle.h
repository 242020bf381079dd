#pragma once
// The throttle of password guessing. Failed checks are rows of checklogin
// (kept in the database, so that every server of a cluster and a restart
// see the same counts), counted per subject: an account (its id, whatever
// name it was typed as, from any address) and the client address. A subject
// whose count of the day has reached the limit is refused outright, right
// password included, until the configured minutes have passed since its
// newest failure; then its count starts again.
#include <mutex>
#include <string>
#include <vector>

#include "baselib/mysql/param.h"
#include "web/rUser/area_settings.h"

namespace rUser {

// One counted subject: checklogin's name and type.
struct ThrottleSubject {
  std::string name;
  std::string type;
};

// The subjects of the client sign-in, the administrator's second password
// and of every failure from one address.
ThrottleSubject AccountSubject(const std::string& userId);
ThrottleSubject AdminSubject(const std::string& userId);
ThrottleSubject AddressSubject(const std::string& address);

// The limits from access_control: vcode_loginerr_count failures (10 when not
// a number; at least 1, since a limit of 0 would refuse every sign-in) within
// vcode_disable_login_minute minutes (1 when not a number). Settings that
// could not be read are the caller's error to answer, never these defaults.
struct ThrottleLimits {
  long long failures = 10;
  long long windowSeconds = 60;
};
ThrottleLimits ThrottleLimitsOf(const AccessControl& access);

// Holds the subjects' locks while an attempt is judged and its failure
// recorded, so that parallel guesses for one subject are judged one by one
// and cannot all slip under the limit together.
class ThrottleGuard {
 public:
  explicit ThrottleGuard(const std::vector<ThrottleSubject>& subjects);

 private:
  std::vector<std::unique_lock<std::mutex>> locks_;
};

// Starts the count again when the newest failure is older than the window,
// then answers whether the subject has reached the limit.
struct LimitCheck {
  std::string error;  // the count could not be read: atLimit says nothing
  bool atLimit = false;
};
LimitCheck AtLimit(const ThrottleSubject& subject, const ThrottleLimits& limits);

// tooFast when the subject is at the limit, "-1|" and the database's error
// when its count could not be read (never taken as no failures), else "".
std::string RefuseAtLimit(const ThrottleSubject& subject, const ThrottleLimits& limits, const std::string& tooFast);

// The insert of one failure row, for the caller's batch.
baselib::mysql::Statement FailureRow(const ThrottleSubject& subject);

}  // namespace rUser
