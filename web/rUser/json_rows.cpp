/*
 * Edits the first object of a JSON array text; later rows stay as they are, and a member already
 * present is overwritten.
 */
#include "web/rUser/json_rows.h"

#include <nlohmann/json.hpp>

#include "baselib/json/json.h"

namespace rUser {

std::string WithMembers(const std::string& arrayText, const std::map<std::string, std::string>& more) {
  // With exceptions off, bad JSON gives a discarded value, which fails is_array below.
  auto rows = nlohmann::json::parse(arrayText, nullptr, false);
  if (!rows.is_array() || rows.empty() || !rows[0].is_object()) return arrayText;
  for (const auto& [k, v] : more) rows[0][k] = v;
  return baselib::json::Serialize(rows).bytes;
}

}  // namespace rUser
