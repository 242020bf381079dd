/*
 * Creates API keys, turns them into prefixed digests for storage, and checks a presented key
 * against either stored form.
 */
#include "web/ZD/api_key.h"

#include "baselib/common/random.h"
#include "baselib/encryption/encryption.h"
#include "baselib/mysql/mysql.h"

namespace ZD {

std::string NewApiKey() {
  unsigned char bytes[16];
  baselib::common::RandomBytes(bytes, sizeof bytes);
  static const char digits[] = "0123456789abcdef";
  std::string key;
  // Each byte gives two digits, high half first: 0xA7 becomes "a7", so 16 bytes make 32
  // characters.
  for (unsigned char b : bytes) {
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 0x0F]);
  }
  return key;
}

std::string ApiKeyDigest(std::string_view key) {
  return std::string(kApiKeyDigestPrefix) + baselib::encryption::Sha256Hex(key);
}

bool IsApiKeyDigest(std::string_view stored) { return stored.starts_with(kApiKeyDigestPrefix); }

bool ApiKeyMatches(std::string_view presented, std::string_view stored) {
  if (presented.empty() || stored.empty()) return false;
  // The presented text is hashed first, so sending the stored digest itself does not match.
  if (IsApiKeyDigest(stored)) return baselib::encryption::ConstantTimeEquals(ApiKeyDigest(presented), stored);
  return baselib::encryption::ConstantTimeEquals(presented, stored);
}

// Empty keys are skipped so that accounts without a key stay without one. The LIKE pattern repeats
// kApiKeyDigestPrefix and must change with it, or a second run would hash the digests again.
std::string HashStoredApiKeys() {
  // SHA2() over the column's UTF-8 bytes gives the same lower-case hex as ApiKeyDigest.
  return baselib::mysql::ExecuteSql(
      "UPDATE users SET apikey = CONCAT(?, SHA2(apikey, 256)) WHERE apikey <> '' AND apikey NOT LIKE 'sha256:%'",
      {std::string(kApiKeyDigestPrefix)});
}

}  // namespace ZD
