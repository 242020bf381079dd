#pragma once
// The "?, ?, ?" of an "IN (...)" list: one placeholder per value, the values
// bound in order, so that a list of ids never reaches the statement text.
#include <string>
#include <vector>

#include "baselib/mysql/param.h"

namespace baselib::mysql {

// "?, ?, ..." with one mark per value; each value is appended to params.
// "" when values is empty: "IN ()" is no valid SQL, so callers decide
// what an empty list means first.
std::string Placeholders(const std::vector<std::string>& values, Params& params);

}  // namespace baselib::mysql
