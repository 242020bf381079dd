#pragma once
// Clearing the process-wide value and page cache after the administration
// changes the records its entries were built from: by the settings type of
// the changed record, or all of it (the console word ctc).
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rAdmin {

// Clears the cache groups that a change of a settings record of type
// settingsType (compared as text: "03" is no type) makes stale. Always "0".
std::string ClearCacheAction(const std::string& settingsType);

// True for the registered keys that a full clear keeps: the ban marks (a
// clear must not unban anyone) and the installation key (a new random one
// would sign everybody out).
bool KeptByFullClear(const std::string& key);

// The console word ctc: clears every other registered key, then writes the
// script that reports it and opens the dashboard. Returns "".
std::string ClearCTC(baselib::http::ResponseWriter& w, baselib::http::Request& r);

}  // namespace rAdmin
