#pragma once
// Money as whole cents, so that a balance and its journal row are computed
// and written as the same exact text (no binary fractions in between).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rModule {

// A decimal amount ("50", "-4.5", "12.34", "+3.") as cents; more than two
// decimals are rounded half away from zero. nullopt when the text is not a
// plain decimal number or does not fit.
std::optional<int64_t> ParseCents(std::string_view text);

// Cents in their shortest decimal form: 5000 -> "50", 450 -> "4.5",
// -1234 -> "-12.34", 0 -> "0".
std::string FormatCents(int64_t cents);

}  // namespace rModule
