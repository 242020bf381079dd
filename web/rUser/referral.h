#pragma once
// The client side of the referral programme: the landing link a referrer
// hands out, his referral page with the commission run, and withdrawals.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// c=goReferralUrl: query u (referrer id), r (reseller id), url (target).
// Sets the cookies referral and reseller when u is a number and answers a
// 301 redirect to a page of this site ("/" for any other target).
void goReferralUrlForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// c=myreferral: the referred users and the commission figures; at=update
// runs the commission run and writes "0|" + the new total ("0|0" when the
// client has referred nobody; nothing when they have spent nothing).
std::string ReferralForm(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& action);

// c=withdraw (a form post): m (amount) and p ("balance" or an outside
// account); writes "0" or "-1|" and the reason.
void withdrawForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

}  // namespace rUser
