#pragma once
// The settings form (console word sysconfig): the system settings page with
// its two saves, and the record editor every settings type goes through.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// The action comes from the method and `at`: POST system/sender/sort/any
// other (a record save), POST without at (nothing); otherwise savestatus,
// del, clear_cache, or the settings page (section sysconfig_<mt>).
std::string SysConfigForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

// The type-0 settings as the settings page gets them: a JSON array of the
// rows, the SMTP password and the market and API keys blanked.
std::string SettingsForPage();

}  // namespace rAdmin
