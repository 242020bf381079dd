#pragma once
// The data endpoints of the console entry: ?c=ajax answers the small data
// requests of the console and client-area pages (rows as JSON, figures,
// the coupon check), ?c=inlinesave stores a service label edited in place.
// GetAjax is also the in-process data source of ordering, renewing,
// upgrading, reports and the front-site templates.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "web/ZD/failure_throttle.h"

namespace Ajax {

// The product columns a client may see. The administrator's view adds the
// sales counters (todaysales, monthsales, yearsales) and the module record
// (module); only administrators with the products right get it, and only
// they see products that are not listed (hidden other than 0).
inline constexpr const char* kClientProductColumns =
    "id, pgid, name, remark, stock, sales, sort, hidden, price, config, upgrade, modulename, isagentpd, agentpd, "
    "sconfig";

// ?c=ajax: reads the caller's sign-in (zduss; a visitor gets the sign-in
// script ahead of the reply), the administrator pair, and the form values
// dt (when action is empty), a, id, p1, p2 and rt, and writes the reply of
// GetAjax. a=true from a caller who is no administrator writes only
// "Ajax Failed[400]".
// The coupon check (dt=couponcode) is throttled: every answer other than a
// valid code counts one failure of the client address, and an address with
// kCouponCheckMaxFailures failures within kCouponCheckWindowSeconds gets
// kCouponCheckThrottled until the window ends. A visitor who is not signed
// in gets only "0" (valid) or "-1|Invalid coupon code"; a signed-in caller
// gets the check's whole answer (the order page shows the discount).
void Action(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& action = "");

inline constexpr int kCouponCheckMaxFailures = 10;
inline constexpr long long kCouponCheckWindowSeconds = 600;
inline constexpr char kCouponCheckThrottled[] = "-1|Operation is too fast";
// The throttle of the coupon check's failures (tests reset it).
ZD::FailureThrottle& CouponCheckThrottle();

// One data action. userId is the caller ("0" for a visitor); isAdmin the
// caller holds an administrator session; adminMode the console's view
// (a=true from an administrator), which also needs the console right the
// action's data belongs to; isAgent the caller's user type is "1"; id is a
// number or "0"; p1 and p2 have passed the input sanitiser. Returns the
// reply text; an empty reply becomes [{"isEmpty":"true"}] when the
// request's rt is "json".
std::string GetAjax(const std::string& action, const std::string& userId, bool isAdmin, bool adminMode,
                    bool isAgent, const std::string& id, const std::string& p1, const std::string& p2,
                    baselib::http::ResponseWriter& w, baselib::http::Request& r);

// ?c=inlinesave: stores the administrator's label (name=label, needs the
// service right) or the customer's label (name=ulabel, own services only)
// of service id, cut to 50 characters; only by POST. Writes "0" when a row was saved,
// "-1|" when nothing was changed, "-1|No administrative privileges" or
// "-1|" and the database error.
void InlineSave(baselib::http::ResponseWriter& w, baselib::http::Request& r);

}  // namespace Ajax
