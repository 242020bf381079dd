#pragma once
// The key texts an administrator pastes into a module's configuration, put
// into the one PEM shape the key parsers read: the Base64 body alone or
// inside its armour, in one line or several, CR LF or LF.
#include <cstddef>
#include <string>
#include <string_view>

namespace alipay {

inline constexpr std::string_view kPrivateKeyBegin = "-----BEGIN RSA PRIVATE KEY-----";
inline constexpr std::string_view kPrivateKeyEnd = "-----END RSA PRIVATE KEY-----";
inline constexpr std::string_view kPublicKeyBegin = "-----BEGIN PUBLIC KEY-----";
inline constexpr std::string_view kPublicKeyEnd = "-----END PUBLIC KEY-----";

// The key's body between the begin and end lines, cut into lines of
// lineLength characters. Only the first begin and end line of the expected
// label are taken out; armour of another label stays in the body (and then
// fails to decode). Blanks, tabs, CR and LF are dropped. An empty key text
// gives an empty result.
std::string formatKey(std::string_view key, std::string_view begin, std::string_view end, size_t lineLength);

// The private key under the RSA PRIVATE KEY armour (its body is PKCS#8 all
// the same: the gateway's tools label it so), 64 characters a line.
std::string FormatPrivateKey(std::string_view key);
// The public key (SubjectPublicKeyInfo) under the PUBLIC KEY armour.
std::string FormatPublicKey(std::string_view key);

}  // namespace alipay
