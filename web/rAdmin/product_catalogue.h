#pragma once
// What the catalogue pages (product types, groups, products and their module
// parameters) share: the body fields a page sends in families (config_…,
// price_…, sort12), the group recount, and the cache clear that lets the
// front site show a change at once.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "web/rAdmin/console.h"

namespace rAdmin {

// One body field of a family: the rest of its name behind the prefix, and
// its values in the order posted.
struct PrefixedField {
  std::string key;
  std::vector<std::string> values;
};
// The body fields whose names begin with prefix, in name order. Only the
// body counts: a link cannot smuggle parameters into a saved product.
std::vector<PrefixedField> BodyFieldsWithPrefix(const Request& r, std::string_view prefix);

// Every value of name, body values first, then the query's.
std::vector<std::string> AllValues(const Request& r, std::string_view name);

// The statement that stores in one step how many products group ? holds
// (bind the group id twice): whatever order concurrent changes take, the
// last recount of a group leaves it right.
inline constexpr char kRecountGroup[] =
    "UPDATE productgroup SET count = (SELECT COUNT(*) FROM products WHERE pgid = ?) WHERE id = ?";
baselib::mysql::Statement RecountGroup(const std::string& pgid);

// The front site builds its product pages from the catalogue: they and the
// settings behind them are dropped from the cache.
void ClearCatalogueCache();

// The reply of a change that ran: the cache is cleared first, so that a
// page opened after the answer already shows it.
std::string ReplyChanged(ResponseWriter& w, std::string_view reply = "0");

}  // namespace rAdmin
