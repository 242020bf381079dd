#pragma once
// What decides who may hand out console rights: the keys that grant
// something in an administrator group, and whether an administrator holds
// every right (`mall`). Only such an administrator may change what an
// administrator group grants, so that nobody raises his own rights.
#include <string>
#include <string_view>

#include "web/ZD/admin_check.h"
#include "web/rAdmin/console.h"

namespace rAdmin {

// True for a key that grants a console page or action in an administrator
// group (mall, the console words, module_*, balance, editservice, ...).
bool IsRightsKey(std::string_view key);

// Whether administrator uid's group grants `mall`; rights that cannot be
// read are refused with the database's error, which the caller answers.
ZD::AdminRight HoldsEveryRight(ResponseWriter& w, Request& r, const std::string& uid);

}  // namespace rAdmin
