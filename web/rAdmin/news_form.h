#pragma once
// The console's news: the article list, saving, showing, hiding and
// deleting articles, and the news groups.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

std::string NewsForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
