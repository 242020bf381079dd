#pragma once
// The income figures of consumption rows, shared by the console's data
// action and the statistics reports.
#include <string>

namespace Ajax {

// "gross|net|net not started|net running|net ended" over the consumers rows
// of the scope (scopeId "0" all, "-<type id>" one product type, else one
// product; with window "service_..." the service scopeId) whose time lies
// strictly between the bounds of window "product_<start>_<end>" (Unix
// seconds; a bound left out is no bound). "0|0|0|0|0" for a window of
// another kind, "-1|" + the error when the query fails.
std::string IncomeFigures(const std::string& scopeId, const std::string& window);

}  // namespace Ajax
