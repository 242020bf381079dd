#pragma once
// The product catalogue as /process gives it out: the lists pages load
// (c=p) and the module products that downstream panels read (c=api_product,
// c=api_product-Bak).
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace zdbilling {

// Which products and columns a caller gets, by its rights alone: the
// administrator's view (every product, every column) needs an administrator
// sign-in holding the products right; everyone else gets the client's view
// (listed products, the client's columns), whatever the request asks for.
enum class CatalogueView { Client, Administrator };
CatalogueView CatalogueViewOf(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// c=p: the list named by `dt` (ptlist, pglist, plist) as a JSON array text;
// "" for any other dt, for no row, or when the query fails. plist's
// `hidden` filter is the administrator's; the client's view lists only
// listed products.
std::string CatalogueList(const baselib::http::Request& r, CatalogueView view);
// c=api_product: the listed products of module `modulename` (one product
// with `pid`) as a JSON array; "[]" when there is none.
std::string ApiProducts(const baselib::http::Request& r);
// c=api_product-Bak: every product of module `modulename` (the client's
// view: its listed products), or [{"isEmpty":"true"}].
std::string ApiProductsAll(const baselib::http::Request& r, CatalogueView view);

}  // namespace zdbilling
