#pragma once
// The two saves of the system settings page: at=system (site, clock,
// access control, market account) and at=sender (mail server and
// notification switches). Each writes its rows in one transaction and then
// reloads the settings cache.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// Writes "0", "-1|Invalid NTP server", "-1|NTP server error:..." (nothing
// written) or "-1|" + the database error (nothing written).
std::string SaveSystemSettings(ResponseWriter& w, Request& r);
// Writes "0" or "-1|" + the database error (nothing written).
std::string SaveSenderSettings(ResponseWriter& w, Request& r);

// The default site address stored for an empty site_url.
inline constexpr char kDefaultSiteUrl[] = "http://localhost/";

}  // namespace rAdmin
