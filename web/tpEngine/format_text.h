#pragma once
// The `format` attribute: a printf-style layout that understands only "%s"
// (the next value, empty when none is left) and "%%"; any other "%" stays
// as written, so a theme can never make the engine read past its values.
#include <string>
#include <string_view>
#include <vector>

namespace tpEngine {

std::string FormatText(std::string_view layout, const std::vector<std::string>& values);

}  // namespace tpEngine
