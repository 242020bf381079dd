#pragma once
// The clock check against a configured NTP server. The setting ntp_setting
// holds {"enabled","server","time"}: time is the server's time at the last
// good sync, so the check also fails once that sync is more than a day old.
// The system clock itself is never set.
#include <cstdint>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace ZD {

// When NTP is enabled, asks the server and records its time in the setting.
// Writes one of: nothing (disabled), the error text of reaching the server,
// "Invalid ntp server or synchronization failed", the database's error
// text, or "Sync time [" time "] <br />". A failure keeps the old time.
void NTPSync(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// False only when NTP is enabled and the recorded time is unreadable or
// more than one day away from the local clock. Reads the table itself, not
// the settings cache.
bool NtpIsMatch();
// The same check at the given Unix second.
bool NtpIsMatchAt(int64_t nowSeconds);

}  // namespace ZD
