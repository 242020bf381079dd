#pragma once
// The console's user groups: customer, agent and administrator groups with
// their configuration (rights keys, price factors and switches), their
// display order and their removal.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

std::string UserTypeForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
