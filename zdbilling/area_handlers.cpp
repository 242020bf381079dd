#include "zdbilling/area_handlers.h"

#include "web/Ajax/ajax.h"
#include "web/ZD/entry_points.h"
#include "web/rModule/module_callbacks.h"
#include "web/rModule/script_plugin_loader.h"
#include "web/tpEngine/template_parser.h"

namespace zdbilling {

void RegisterAreaHandlers() {
  // /process words answered by the module package.
  ZD::entry::rModule_ActionProcess.Set(rModule::ActionProcess);
  ZD::entry::rModule_js_plugin.Set(rModule::js_plugin);
  ZD::entry::rModule_module_js_plugin.Set(rModule::module_js_plugin);
  ZD::entry::rModule_loadscript.Set(rModule::loadscript);
  ZD::entry::rModule_loadscript2.Set(
      [](const std::string& text, const std::string& fragment) { return rModule::loadscript2(text, fragment); });
  ZD::entry::Ajax_Action.Set([](const std::string& action, ZD::entry::Writer& w, ZD::entry::Req& r) {
    Ajax::Action(w, r, action);
  });
  ZD::entry::Ajax_InlineSave.Set(Ajax::InlineSave);
  // The front site's user_data: the "user" data of a signed-in customer, as
  // a non-administrator caller sees it.
  tpEngine::SetUserDataSource([](baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& userId) {
    if (userId.empty() || userId == "0") return std::string();
    return Ajax::GetAjax("user", userId, false, false, false, "0", "", "", w, r);
  });
}

}  // namespace zdbilling
