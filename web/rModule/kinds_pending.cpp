/*
 * Gives each of the five kinds a body that sends nothing and leaves the map untouched. The fixed
 * answer begins with "-1|" like the bridge's other refusals, so callers of Action handle it as an
 * ordinary failure.
 */
#include "web/rModule/action.h"

namespace rModule {

std::string getModuleResponse(baselib::http::ResponseWriter&, baselib::http::Request&, ModuleMap&) {
  return "-1|Module bridge not available";
}
std::string getModuleResponse2(baselib::http::ResponseWriter&, baselib::http::Request&, ModuleMap&) {
  return "-1|Module bridge not available";
}
std::string getPaymentResponse(baselib::http::ResponseWriter&, baselib::http::Request&, ModuleMap&) {
  return "-1|Module bridge not available";
}
std::string getSmsResponse(baselib::http::ResponseWriter&, baselib::http::Request&, ModuleMap&) {
  return "-1|Module bridge not available";
}
std::string getRealnameResponse(baselib::http::ResponseWriter&, baselib::http::Request&, ModuleMap&) {
  return "-1|Module bridge not available";
}

}  // namespace rModule
