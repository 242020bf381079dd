#pragma once
// Reading one member of the JSON texts a module meets: its settings as the
// panel answers them, a gateway's answer.
#include <string>

namespace modules::common {

// The top-level member of a JSON object text: a string's value (escapes
// undone), any other value in compact JSON; "" when the text is no JSON
// object or has no such member (or it is null).
std::string JsonMember(const std::string& json, const std::string& key);

}  // namespace modules::common
