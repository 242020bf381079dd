/*
 * Gathers posted fields by prefix or name for the catalogue pages, and pairs a successful change
 * with its group recount and cache clear.
 */
#include "web/rAdmin/product_catalogue.h"

#include "web/rAdmin/cache_clear.h"

namespace rAdmin {

std::vector<PrefixedField> BodyFieldsWithPrefix(const Request& r, std::string_view prefix) {
  std::vector<PrefixedField> fields;
  for (const auto& [name, values] : r.postForm) {
    // Fields without a value are dropped here, which lets callers take values.front() unchecked.
    if (!name.starts_with(prefix) || values.empty()) continue;
    fields.push_back({name.substr(prefix.size()), values});
  }
  return fields;
}

std::vector<std::string> AllValues(const Request& r, std::string_view name) {
  std::vector<std::string> all;
  const std::string key(name);
  if (auto it = r.postForm.find(key); it != r.postForm.end()) all = it->second;
  if (auto it = r.query.find(key); it != r.query.end()) all.insert(all.end(), it->second.begin(), it->second.end());
  return all;
}

// The first pgid selects the products to count, the second the group row that stores the number.
baselib::mysql::Statement RecountGroup(const std::string& pgid) { return {kRecountGroup, {pgid, pgid}}; }

void ClearCatalogueCache() { ClearCacheAction("12"); }

std::string ReplyChanged(ResponseWriter& w, std::string_view reply) {
  ClearCatalogueCache();
  return Reply(w, reply);
}

}  // namespace rAdmin
