#pragma once
// The changes of products from the products page: the editor (with the
// price list and the service settings), the sort-and-stock table, deletion
// and copying. Each answers its reply and clears the front site's cache.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// at=edit: adds (id 0) or updates a product.
std::string EditProduct(ResponseWriter& w, Request& r);
// at=sort: fields sort<id> and stock<id>.
std::string SortProducts(ResponseWriter& w, Request& r);
// at=del: deletes a product that never had a service.
std::string DeleteProduct(ResponseWriter& w, Request& r);
// at=copy: a copy in the same group; answers "0|" and its id.
std::string CopyProduct(ResponseWriter& w, Request& r);

// The price list of the editor's price_… fields: cycle and price are the
// posted lists with every entry that is not a number as "0"; every other
// price_<key> is taken as posted.
std::string PriceList(const Request& r);

}  // namespace rAdmin
