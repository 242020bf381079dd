#pragma once
// The actions of the console's service form (inside the package).
#include <string>

#include "web/rAdmin/console.h"
#include "web/rModule/action.h"

namespace rAdmin::services {

inline constexpr char kRenewNeedsPost[] = "-1|Renewals must be posted";
inline constexpr char kRemoveNeedsPost[] = "-1|Removals must be posted";

// at=edit: a service's fields, with the recounts and the optional notice
// to the product module.
std::string Edit(const std::string& uid, ResponseWriter& w, Request& r);
// at=consumer: the paid periods of a service or of a user.
std::string Consumers(ResponseWriter& w, Request& r);
// at=editsubservice: the service's module configuration from the posted
// fields.
std::string EditSubService(ResponseWriter& w, Request& r);
// at=service_config: the product module's panel for administrators.
std::string ServiceConfig(const std::string& uid, ResponseWriter& w, Request& r);
// at=renew: renews the named services, each charged to its owner.
std::string Renew(ResponseWriter& w, Request& r);
// at=del: removes a service through the service automation.
std::string Remove(const std::string& uid, ResponseWriter& w, Request& r);

// Sends "update_service" and judges the reply: "" for success, else the
// "-1|" reply to write. With lastTaskCounts the edit also takes "Last task
// not completed" as success (the module has the change queued).
std::string SendUpdateService(ResponseWriter& w, Request& r, rModule::ModuleMap& map, bool lastTaskCounts);

// A stored value that should be a number, else "0".
std::string NumberOr0(const std::string& stored);

}  // namespace rAdmin::services
