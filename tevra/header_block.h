#pragma once
// The connection header block that the host sends before any RPC data:
// "Name: value" lines ended by an empty line. The module admits a
// connection only with the right Auth-Token.
#include <map>
#include <string>
#include <string_view>

namespace tevra {

// Lines end at a line feed (a carriage return before it is dropped); empty
// lines and lines without ": " or with an empty name are skipped; a later
// name replaces an earlier one; names keep their case. A line longer than
// 64 KiB ends the parsing. Safe for any byte sequence.
std::map<std::string, std::string> ParseHeaderBlock(std::string_view block);

// True when token is non-empty and equal to expected, compared in constant
// time for equal lengths.
bool TokenMatches(std::string_view token, std::string_view expected);

// What the host writes: "Auth-Token: " + token + two line feeds.
std::string HeaderBlockFor(std::string_view token);

}  // namespace tevra
