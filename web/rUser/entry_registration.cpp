/*
 * Fills the ZD::entry slots with this area's handlers, so a caller needs only the slots and none
 * of this area's headers. RegisterEntryPoints has to run before a call through a slot can reach
 * them.
 */
#include "web/ZD/entry_points.h"
#include "web/rUser/action.h"
#include "web/rUser/codes.h"
#include "web/rUser/module_form.h"

namespace rUser {

void RegisterEntryPoints() {
  ZD::entry::rUser_Action.Set(
      [](const std::string& c, ZD::entry::Writer& w, ZD::entry::Req& r) { return Action(c, w, r); });
  ZD::entry::rUser_Actions.Set(
      [](ZD::entry::Writer& w, ZD::entry::Req& r, const std::string& word, const ZD::entry::StringMap& map) {
        return Actions(w, r, word, map);
      });
  ZD::entry::rUser_Imgcode_Page.Set(Imgcode_Page);
  ZD::entry::rUser_SendvcodeForm.Set(SendvcodeForm);
  ZD::entry::rUser_ModuleForm.Set(ModuleForm);
}

}  // namespace rUser
