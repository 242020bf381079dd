#pragma once
// Row texts handed to product modules and pages.
#include <map>
#include <string>

namespace rUser {

// The first row of a JSON array text with more string members; the array
// again (the text unchanged when it holds no row).
std::string WithMembers(const std::string& arrayText, const std::map<std::string, std::string>& more);

}  // namespace rUser
