/*
 * Writes and parses the header lines that carry the token, and compares a token with the expected
 * one.
 */
#include "tevra/header_block.h"

#include "baselib/encryption/encryption.h"

namespace tevra {
namespace {
constexpr size_t kMaxHeaderLine = 64 * 1024;
}

std::map<std::string, std::string> ParseHeaderBlock(std::string_view block) {
  std::map<std::string, std::string> out;
  while (!block.empty()) {
    size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    // Entries read before the over-long line are kept.
    if (line.size() > kMaxHeaderLine) break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first separator splits, so "A: b: c" gives the value "b: c".
    size_t sep = line.find(": ");
    if (line.empty() || sep == std::string_view::npos || sep == 0) continue;
    out[std::string(line.substr(0, sep))] = std::string(line.substr(sep + 2));
  }
  return out;
}

bool TokenMatches(std::string_view token, std::string_view expected) {
  // Without the first test an empty token would match an empty expected one.
  return !token.empty() && baselib::encryption::ConstantTimeEquals(token, expected);
}

std::string HeaderBlockFor(std::string_view token) {
  std::string out = "Auth-Token: ";
  out.append(token);
  out += "\n\n";
  return out;
}

}  // namespace tevra
