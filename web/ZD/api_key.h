#pragma once
// The reseller API key of an account. The key reaches its owner only by
// mail; the users row keeps its SHA-256 digest, so that a copy of the table
// (a backup, a page that shows a row) gives no working key.
#include <string>
#include <string_view>

namespace ZD {

// What a stored digest begins with; a stored value without it is a key kept
// whole by an older version.
inline constexpr std::string_view kApiKeyDigestPrefix = "sha256:";

// A new key: 32 lower-case hexadecimal characters from the OS random source.
std::string NewApiKey();

// What the users row stores for key: the prefix and the hex SHA-256 of key.
std::string ApiKeyDigest(std::string_view key);

// The stored value is a digest (not a key kept whole).
bool IsApiKeyDigest(std::string_view stored);

// The presented key is the one stored: the digests compare in constant time;
// a key kept whole by an older version compares as such. An empty key or an
// empty stored value matches nothing.
bool ApiKeyMatches(std::string_view presented, std::string_view stored);

// Replaces every key kept whole by its digest; "" or the database's error.
// Start-up runs it after the schema migration; it finds nothing to do once done.
std::string HashStoredApiKeys();

}  // namespace ZD
