#pragma once
// The product catalogue as /process gives it out: the lists pages load
// (c=p) and the module products that downstream panels read (c=api_product,
// c=api_product-Bak).
#include <string>

#include "baselib/http/request.h"

namespace zdbilling {

// c=p: the list named by `dt` (ptlist, pglist, plist) as a JSON array text;
// "" for any other dt, for no row, or when the query fails.
std::string CatalogueList(const baselib::http::Request& r);
// c=api_product: the listed products of module `modulename` (one product
// with `pid`) as a JSON array; "[]" when there is none.
std::string ApiProducts(const baselib::http::Request& r);
// c=api_product-Bak: every product of module `modulename`, or
// [{"isEmpty":"true"}].
std::string ApiProductsAll(const baselib::http::Request& r);

}  // namespace zdbilling
