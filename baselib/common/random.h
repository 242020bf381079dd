#pragma once
// The one source of randomness for codes, tokens, keys, captcha texts and
// random suffixes: the OS random source (getrandom), without modulo bias.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace baselib::common {

// Fills out with n random bytes.
void RandomBytes(void* out, size_t n);
// A uniform number in [0, n); n must be > 0.
uint64_t RandomBelow(uint64_t n);
// length characters drawn uniformly from alphabet (taken as bytes).
std::string RandomFromAlphabet(std::string_view alphabet, size_t length);

}  // namespace baselib::common
