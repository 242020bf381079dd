#include "zdbilling/area_handlers.h"

#include "web/Ajax/ajax.h"
#include "web/ZD/area_entry_points.h"
#include "web/tpEngine/template_parser.h"

namespace zdbilling {

void RegisterAreaHandlers() {
  ZD::RegisterAjaxAction([](const std::string& action, baselib::http::ResponseWriter& w, baselib::http::Request& r) {
    Ajax::Action(w, r, action);
  });
  ZD::RegisterAjaxInlineSave([](baselib::http::ResponseWriter& w, baselib::http::Request& r) { Ajax::InlineSave(w, r); });
  // The front site's user_data: the "user" data of a signed-in customer, as
  // a non-administrator caller sees it.
  tpEngine::SetUserDataSource([](baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& userId) {
    if (userId.empty() || userId == "0") return std::string();
    return Ajax::GetAjax("user", userId, false, false, false, "0", "", "", w, r);
  });
}

}  // namespace zdbilling
