#pragma once
// The pieces of ModuleForm (inside the package): who asks about which
// service, and what follows a module's reply.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/mysql.h"
#include "web/rModule/action.h"

namespace rUser::moduleform {

struct Context {
  std::string agent = "0";  // the reseller API's agent; "0" from the client area
  std::string own = "0";    // who asks
  std::string target = "0";  // whose service it is (or own, for a product)
  bool isAdmin = false;
  bool isReseller = false;
  std::string action;
  std::string serviceId = "0";
  std::string productId = "0";
  std::string isagentpd = "0", agentpd = "0";
  std::string productData, productConfig, serviceData;
  baselib::mysql::Row user;  // the target's users row (phone, email, config)
  rModule::ModuleMap map;    // what the module is sent
};

// The actions that change this panel's records, money or mail queue: only a
// form post runs them.
bool NeedsPost(const std::string& action);

// The module's reply after the follow-up its action asks for (send_sms,
// send_email, update_service_data; any other action: the reply itself).
// error is set when the service's record could not be updated.
std::string FollowUp(baselib::http::ResponseWriter& w, baselib::http::Request& r, const Context& c,
                     const std::string& reply, bool& failed);

// upgrade_service: the module's quote first, the owner's balance checked
// against it, then the module carries the upgrade out and the upgrade is
// booked. A module that does not answer quotes carries it out at once; its
// record is booked as it comes.
std::string RunUpgrade(baselib::http::ResponseWriter& w, baselib::http::Request& r, const Context& c);

}  // namespace rUser::moduleform
