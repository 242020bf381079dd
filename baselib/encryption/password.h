#pragma once
// The one place where password digests are made and compared.
// New digests are Argon2id strings (libsodium, interactive limits). Older
// digests found in a row verify once and ask the caller to store a new one.
#include <string>
#include <string_view>

namespace baselib::encryption {

// How an older row stores its password (the sign-in reads this from the
// account's marker).
enum class LegacyForm {
  Salted,    // Md5enCode(password)
  PlainMd5,  // Md5_default(password)
  Prefixed,  // Md5_default(kLegacyPrefix + password)
};

// The fixed prefix of the prefixed legacy digest.
inline constexpr std::string_view kLegacyPrefix = "qz9-legacy-prefix-7Kw4/";

struct PasswordCheck {
  bool ok = false;      // the password matches
  bool rehash = false;  // matched an older digest (or weaker limits): store HashPassword(password)
};

// An Argon2id string for the password; empty only if hashing failed.
std::string HashPassword(std::string_view password);

// Checks password against stored. An Argon2id string is verified as such;
// anything else is taken as an older digest of the given form. An empty
// stored value matches nothing.
PasswordCheck VerifyPassword(std::string_view password, std::string_view stored,
                             LegacyForm legacy = LegacyForm::Salted);

}  // namespace baselib::encryption
