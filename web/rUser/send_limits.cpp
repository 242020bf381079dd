/*
 * Decides in one step whether a code may go out, holding one mutex over the session's time stamp
 * and the two in-process throttles. All three limits are checked before any is charged, so a
 * refused request uses up nothing and two parallel requests cannot both pass on the same count.
 * The throttles count granted sends, although their method speaks of failures.
 */
#include "web/rUser/send_limits.h"

#include <mutex>

#include "baselib/common/number_readers.h"
#include "baselib/common/time_forms.h"
#include "baselib/session/sessionclass.h"
#include "web/ZD/failure_throttle.h"
#include "web/rUser/client_address.h"

namespace rUser {
namespace {

namespace session = baselib::session::sessionclass;

std::mutex g_mu;

ZD::FailureThrottle& AddressSends() {
  static ZD::FailureThrottle t(kAddressSends, kAddressWindowSeconds);
  return t;
}

ZD::FailureThrottle& DestinationSends() {
  static ZD::FailureThrottle t(1, kResendSeconds);
  return t;
}

}  // namespace

std::string ClaimCodeSend(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& vt,
                          const std::string& va, const std::string& destination) {
  const std::string sessionKey = "is_vcode_" + vt + "_" + va + "_lastsend";
  const std::string address = DecisionAddress(r);
  const std::string target = vt + ":" + destination;
  const long long now = baselib::common::Get_timestamp();
  std::lock_guard<std::mutex> lock(g_mu);
  std::string last = session::GetSessionValue(w, r, sessionKey);
  // With now at 1000, a stamp of 941 still refuses and one of 940 lets the send through.
  if (!last.empty() && baselib::common::StringToInt64(last) > now - kResendSeconds) return "-1|Time limited";
  if (AddressSends().Blocked(address) || DestinationSends().Blocked(target)) return "-1|Time limited";
  session::SetSession(w, r, sessionKey, std::to_string(now));
  AddressSends().RecordFailure(address);
  DestinationSends().RecordFailure(target);
  return "";
}

void ResetCodeSendLimits() {
  std::lock_guard<std::mutex> lock(g_mu);
  AddressSends().Reset();
  DestinationSends().Reset();
}

}  // namespace rUser
