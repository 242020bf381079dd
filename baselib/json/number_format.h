#pragma once
// Number layouts of the system's JSON texts, all on one shortest-round-trip
// core: the fewest decimal digits that read back to the same double.
#include <string>

namespace baselib::json {

// As the JSON encoder writes numbers: plain decimal, with an exponent only
// below 1e-6 or from 1e21 on (1e-7, 1e+21).
std::string FormatJsonNumber(double value);
// The default textual form: exponent when the decimal exponent is below -4
// or 6 and above (1e+06, 123456, 1e-05, 1.5e+07).
std::string FormatGeneral(double value);
// Plain decimal, never an exponent (1e21 -> 1000000000000000000000).
std::string FormatPlain(double value);

}  // namespace baselib::json
