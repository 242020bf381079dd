#pragma once
// Random names and tokens of the module RPC, drawn from the OS random
// source: the token guards a loopback socket any local process can reach.
#include <cstddef>
#include <string>
#include <string_view>

namespace tevra {

inline constexpr std::string_view kTokenAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
inline constexpr size_t kTokenLength = 64;

std::string Randstr(size_t n);

}  // namespace tevra
