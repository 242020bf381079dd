/*
 * Makes new password digests with libsodium and checks a password against whatever form a row
 * holds. VerifyPassword sorts stored texts by prefix: Argon2 strings go to libsodium, and anything
 * else is compared with an MD5 digest recomputed in the form the caller names. Both libsodium
 * paths pass through SodiumReady first.
 */
#include "baselib/encryption/password.h"

#include <sodium.h>

#include <mutex>

#include "baselib/encryption/encryption.h"

namespace baselib::encryption {
namespace {

bool SodiumReady() {
  // The static is initialised once, even with concurrent first callers. sodium_init returns 1 when
  // the library is already set up, so just a negative result counts as failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool IsArgon2(std::string_view stored) { return stored.rfind("$argon2", 0) == 0; }

}  // namespace

std::string HashPassword(std::string_view password) {
  if (!SodiumReady()) return "";
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return "";
  }
  return out;
}

PasswordCheck VerifyPassword(std::string_view password, std::string_view stored, LegacyForm legacy) {
  PasswordCheck check;
  if (stored.empty()) return check;
  if (IsArgon2(stored)) {
    // crypto_pwhash_STRBYTES includes the terminating NUL, so a valid string is always shorter
    // than it.
    if (!SodiumReady() || stored.size() >= crypto_pwhash_STRBYTES) return check;
    std::string s(stored);  // libsodium wants a NUL-terminated string
    check.ok = crypto_pwhash_str_verify(s.c_str(), password.data(), password.size()) == 0;
    check.rehash = check.ok && crypto_pwhash_str_needs_rehash(s.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0;
    return check;
  }
  std::string expected;
  switch (legacy) {
    case LegacyForm::Salted: expected = Md5enCode(password); break;
    case LegacyForm::PlainMd5: expected = Md5_default(password); break;
    case LegacyForm::Prefixed: expected = Md5_default(std::string(kLegacyPrefix) + std::string(password)); break;
  }
  check.ok = ConstantTimeEquals(expected, stored);
  check.rehash = check.ok;
  return check;
}

}  // namespace baselib::encryption
