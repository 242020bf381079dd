#pragma once
// The product types: their list (what the catalogue opens on before a type
// is chosen) and the actions that save, reorder and delete them. The
// products page hands every request without a type to this form.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

std::string ProductTypeForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
