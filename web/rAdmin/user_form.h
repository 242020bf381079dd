#pragma once
// The console's user accounts: the filtered list, saving, adding and
// deleting accounts, the extended profile fields' settings, the phone and
// e-mail lists, balance changes and signing in as a user.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

std::string UserForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
