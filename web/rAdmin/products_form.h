#pragma once
// The product catalogue (console word products): without a product type
// the type list; with one, the type's products, the product, group and
// module-parameter actions, and the product module's own panel.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

std::string ProductsForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

// The columns a product list may be sorted by: an orderby outside them
// sorts by sort.
bool IsProductSortColumn(const std::string& column);

}  // namespace rAdmin
