#pragma once
// The client area's road to a product module's own actions on a service
// (or on a product when no service is named): its control panel and
// buttons, upgrades, module-driven updates of the service's record and
// messages the module asks to send to the service's owner.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// c=module, and the reseller API's custom_action, upgrade_service and
// update_service_data. agentUserId "0": the caller is the signed-in user of
// the request; else that agent, acting as a reseller. Returns the reply;
// with the form's show "text" also writes it (a "-1|" reply naming an
// address shortened to the part from its last "/").
std::string ModuleForm(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& agentUserId);

}  // namespace rUser
