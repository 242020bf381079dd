/*
 * Looks up one top-level member without throwing on bad input: with exceptions off, unparsable
 * text becomes a discarded value, which fails the is_object test.
 */
#include "modules/common/json_member.h"

#include <nlohmann/json.hpp>

namespace modules::common {

std::string JsonMember(const std::string& json, const std::string& key) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object()) return "";
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  // {"a":"1"} and {"a":1} both give 1.
  return it->is_string() ? it->get<std::string>()
                         : it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace modules::common
