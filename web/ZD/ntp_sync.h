#pragma once
// The clock check against a configured NTP server. The setting ntp_setting
// holds {"enabled","server","time"}: time is the server's time at the last
// good sync, so the check also fails once that sync is more than a day old.
// The system clock itself is never set.
#include <cstdint>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace ZD {

// When NTP is enabled, asks the server and records its time in the setting.
// Writes one of: nothing (disabled), the error text of reaching the server,
// "Invalid ntp server or synchronization failed", the database's error
// text, or "Sync time [" time "] <br />". A failure keeps the old time.
void NTPSync(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// Why the clock may not be trusted now: "" when NTP is disabled or the
// recorded time is within one day of the local clock, "The system time does
// not match NTP" when it is unreadable or further away, and the database's
// error when the setting cannot be read (a clock nobody could check is never
// taken for a good one). Reads the table itself, not the settings cache.
std::string NtpClockRefusal();
// The same check at the given Unix second.
std::string NtpClockRefusalAt(int64_t nowSeconds);
// NtpClockRefusal() is "": for pages that only show the state.
bool NtpIsMatch();
bool NtpIsMatchAt(int64_t nowSeconds);

}  // namespace ZD
