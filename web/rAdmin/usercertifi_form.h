#pragma once
// The console's certification records (one real-name record per user) and
// the users' sign-in history.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

std::string UsercertifiForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);
std::string HistoryForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
