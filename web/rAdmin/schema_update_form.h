#pragma once
// The console's on-demand database structure update: the start-up
// migration run again on request, every step, answered with its own texts.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

inline constexpr char kSchemaUpdated[] = "0|更新结构完成！";

// A POST runs the update and writes "0|更新结构完成！" or "-1|" and the
// failure; any other request gets the page with the button that posts it.
std::string vupdates(ResponseWriter& w, Request& r);

}  // namespace rAdmin
