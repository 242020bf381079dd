#pragma once
// The console's theme pages: the front site's themes with the page cache and
// the site root mode (ftheme), and the client area's themes with the
// template cache and the logo (btheme).
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

inline constexpr char kThemeMissing[] = "-1|Template directory does not exist";

std::string frontendthemeForm(const std::string& c, ResponseWriter& w, Request& r);
std::string backendthemeForm(const std::string& c, ResponseWriter& w, Request& r);

// The theme folder that path (relative to the working directory) names, when
// it is "<root><name>/" with a name of letters, digits, "_" or "-", and is a
// folder whose real place (links resolved) is directly in root's. Else "".
std::string ThemeFolder(const std::string& root, const std::string& path);

// The logo upload of the btheme page (at=uploadlogo).
std::string UploadLogo(ResponseWriter& w, Request& r);

}  // namespace rAdmin
