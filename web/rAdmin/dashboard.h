#pragma once
// The console's start page (word admin): counters of what waits for the
// staff, the program's version, the daily update check and its two actions.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// Page view for any request but a POST; at=download_upgrade (POST only)
// and at=clear_update_tips write their reply. A POST without one of them
// gets an empty result and writes nothing.
std::string adminForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
