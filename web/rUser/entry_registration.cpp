#include "web/ZD/area_entry_points.h"
#include "web/ZD/entry_points.h"
#include "web/rUser/action.h"
#include "web/rUser/codes.h"

namespace rUser {

void RegisterEntryPoints() {
  ZD::RegisterUserAction([](const std::string& c, ZD::AreaWriter& w, ZD::AreaRequest& r) { return Action(c, w, r); });
  ZD::RegisterUserActions([](ZD::AreaWriter& w, ZD::AreaRequest& r, const std::string& word, const ZD::AreaMap& map) {
    return Actions(w, r, word, map);
  });
  ZD::RegisterImgcodePage([](ZD::AreaWriter& w, ZD::AreaRequest& r, const ZD::AreaMap& map) { Imgcode_Page(w, r, map); });
  ZD::entry::rUser_SendvcodeForm.Set(SendvcodeForm);
}

}  // namespace rUser
