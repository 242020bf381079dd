#pragma once
// The console's referral programme: its settings, the commission run over
// a range of referrers, paying a payout request, setting a referrer's
// figures, and the list of payout requests.
#include <cstdint>
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

std::string ReferralForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

// The cut-off of the console's commission run: now moved back by the
// setting's freeze in whole calendar days (a freeze that is no whole number
// counts as 0), in local time.
int64_t WholeDaysCutoff(const std::string& referralConfig, int64_t now);

}  // namespace rAdmin
