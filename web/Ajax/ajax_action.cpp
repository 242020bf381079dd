/*
 * Turns a data request into a Caller, finds its action word in a table and runs the handler once
 * the console right has been checked. Action is the HTTP entry: it reads the sign-in and form
 * values, applies the coupon throttle around GetAjax and writes the reply. GetAjax can also be
 * called directly; it then returns the text without any throttling, and Reply still enforces the
 * administrator rules.
 */
#include <map>

#include "baselib/common/sanitiser.h"
#include "web/Ajax/actions.h"
#include "web/Ajax/ajax.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/login_cookie.h"

namespace Ajax {
namespace {

using Handler = std::string (*)(const Caller&);

// An action and the console right that its admin-mode data belongs to.
// No right: admin mode shows nothing beyond what every caller sees (or
// the action checks rights itself, as count and sysconfig do).
struct Entry {
  Entry(Handler h, const char* r) : handler(h), right(r) {}
  Handler handler;
  const char* right;
};

// Built on the first call and only read afterwards. An empty right makes Reply skip its check, so
// an action entered that way must guard its own admin-mode data.
const std::map<std::string, Entry>& Table() {
  static const std::map<std::string, Entry> table = {
      {"news", Entry(NewsAction, "news")},
      {"pays", Entry(PaysAction, "paylog")},
      {"user", Entry(UserAction, "user")},
      {"count", Entry(CountAction, "")},
      {"report", Entry(ReportAction, "report")},
      {"ticket", Entry(TicketAction, "ticket")},
      {"coupon", Entry(CouponAction, "coupon")},
      {"pglist", Entry(PglistAction, "products")},
      {"ptlist", Entry(PtlistAction, "products")},
      {"newtype", Entry(NewtypeAction, "")},
      {"product", Entry(ProductAction, "products")},
      {"service", Entry(ServiceAction, "service")},
      {"apdlist", Entry(ApdlistAction, "products")},
      {"history", Entry(HistoryAction, "history")},
      {"reseller", Entry(ResellerAction, "user")},
      {"userjson", Entry(UserjsonAction, "user")},
      {"usertype", Entry(UsertypeAction, "usertype")},
      {"consumer", Entry(ConsumerAction, "service")},
      {"giftcard", Entry(GiftcardAction, "giftcard")},
      {"sysconfig", Entry(SysconfigAction, "")},
      {"userfield", Entry(UserfieldAction, "user")},
      {"couponcode", Entry(CouponCodeAction, "")},
      {"usercertifi", Entry(UsercertifiAction, "usercertifi")},
  };
  return table;
}

std::string Reply(const std::string& action, const Caller& c) {
  auto it = Table().find(action);
  if (it == Table().end()) return "";
  const Entry& entry = it->second;
  if (c.adminMode) {
    // GetAjax takes both flags from its caller as given, so admin mode without an administrator
    // session is refused here too, not just in Action.
    if (!c.isAdmin) return "";
    if (entry.right[0] != '\0') {
      const ZD::AdminRight right = c.Right(entry.right);
      // The error is tested before the refusal; otherwise a right that could not be read would
      // look like an action without data.
      if (!right.error.empty()) return "-1|" + right.error;
      if (!right.allowed) return "";
    }
  }
  return entry.handler(c);
}

}  // namespace

std::string GetAjax(const std::string& action, const std::string& userId, bool isAdmin, bool adminMode, bool isAgent,
                    const std::string& id, const std::string& p1, const std::string& p2,
                    baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  Caller c;
  c.userId = userId.empty() ? "0" : userId;
  c.isAdmin = isAdmin;
  c.adminMode = adminMode;
  c.isAgent = isAgent;
  // Signed numbers pass, which matters because "-1" asks some actions for a list; "12abc" becomes
  // "0".
  c.id = IsNumber(id) ? id : "0";
  c.p1 = p1;
  c.p2 = p2;
  c.w = &w;
  c.r = &r;
  std::string reply = Reply(action, c);
  // Only an empty reply is replaced; a "-1|" error reaches the page unchanged even when JSON was
  // asked for.
  if (reply.empty() && r.FormValue("rt") == "json") reply = "[{\"isEmpty\":\"true\"}]";
  return reply;
}

void Action(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& action) {
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  const bool isAdmin = ZD::IsZdadmin(w, r);
  const std::string userType = ZD::GetUCS(w, r, "zduss", 3);
  const bool adminMode = baselib::common::ConvertString(r.FormValue("a")) == "true";
  if (adminMode && !isAdmin) {
    w.Write("Ajax Failed[400]");
    return;
  }
  const std::string id = r.FormValue("id");
  const std::string word = action.empty() ? r.FormValue("dt") : action;
  // Coupon codes must not be enumerable: failed checks count per address,
  // and a visitor learns only whether a code is valid.
  const bool couponCheck = word == "couponcode";
  const std::string client = baselib::network::TrustDecisionAddress(r).address;
  // Asked before GetAjax runs, so a blocked address triggers no coupon lookup and its refused
  // attempts add no further failures.
  if (couponCheck && CouponCheckThrottle().Blocked(client)) {
    w.Write(kCouponCheckThrottled);
    return;
  }
  std::string reply = GetAjax(word, userId, isAdmin, adminMode, userType == "1", IsNumber(id) ? id : "0",
                              baselib::common::ConvertString(r.FormValue("p1")),
                              baselib::common::ConvertString(r.FormValue("p2")), w, r);
  if (couponCheck) {
    // CouponCodeAction starts a success with "0|" and a refusal with "-1|", so a database error
    // counts as a failure as well. The verdict is taken before the visitor's reply is shortened,
    // because the bare "0" would no longer match.
    const bool valid = reply.starts_with("0|");
    if (!valid) CouponCheckThrottle().RecordFailure(client);
    if (userId == "0") reply = valid ? "0" : "-1|Invalid coupon code";
  }
  w.Write(reply);
}

ZD::FailureThrottle& CouponCheckThrottle() {
  // One throttle for the whole process: failures must outlast the request that caused them.
  static ZD::FailureThrottle throttle(kCouponCheckMaxFailures, kCouponCheckWindowSeconds);
  return throttle;
}

}  // namespace Ajax
