#pragma once
// The module pages (console word modules): the records of one module kind
// beside the packages on disk, the modules' own configuration panels, and
// the store of a panel's configuration.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

std::string ModuleForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

// The script that shows a module's failure message in the page's
// moduleDescription element, apostrophes as backquotes, escaped for the
// markup and then for the script string.
std::string ModuleDescriptionBox(std::string_view reply);

}  // namespace rAdmin
