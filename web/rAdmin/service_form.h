#pragma once
// The console's services: the list of every customer's services with its
// filters, editing a service and its paid periods, the product module's
// configuration, and renewing or removing services on their owners' behalf.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// c=service. Posted `at`: edit, consumer, editsubservice, renew, del.
// Otherwise `at=service_config` shows the module's panel, renew and del
// are refused (they move money, so they come only as posts), and anything
// else shows the list.
std::string ServiceForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
