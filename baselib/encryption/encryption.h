#pragma once
// Digests and the one cipher of the program.
//
// Md5enCode / Md5_default are the salted and plain MD5 digests that stored
// data and module peers depend on. Encrypt/Decrpt and Encode/Decode seal the
// login cookies: only this program reads those texts, so they use
// AES-256-GCM (random nonce, tag checked) under the key derived from the
// key text; a garbled, cut or tampered text reads as nothing.
#include <string>
#include <string_view>

namespace baselib::encryption {

// The installation's fixed texts. Defaults are the built-in values; start-up
// sets them from conf/app.conf (a fresh install writes random ones).
struct Secrets {
  std::string passwordSalt;  // put in front of the text in Md5enCode
  std::string keySalt;       // put after the digest in the key derivation
};
Secrets DefaultSecrets();
void SetSecrets(const Secrets& secrets);
Secrets CurrentSecrets();

// Hex MD5 (32 lower-case characters) of the password salt followed by text.
std::string Md5enCode(std::string_view text);
// Hex MD5 of the text.
std::string Md5_default(std::string_view text);
// Hex SHA-256 (64 lower-case characters) of the text.
std::string Sha256Hex(std::string_view text);

struct CipherResult {
  std::string bytes;
  std::string error;
};

// Seals data under the key text: nonce (12) + ciphertext + tag (16).
CipherResult Encrypt(std::string_view keyText, std::string_view data);
// Opens what Encrypt sealed. Too short: the error "src data length error";
// a wrong key or a changed byte: empty bytes and an error.
CipherResult Decrpt(std::string_view keyText, std::string_view data);

// Encrypt written in standard Base64; empty on failure.
std::string Encode(std::string_view text, std::string_view keyText);
// The reverse of Encode; empty for an empty, invalid or tampered text.
std::string Decode(std::string_view text, std::string_view keyText);

// The 32 ASCII bytes of Md5_default(text + key salt): the cipher key.
std::string getKeyBytes(std::string_view text);

// Standard Base64 (with "+", "/" and "=" padding).
std::string Base64Encode(std::string_view bytes);
// URL-safe Base64: Base64Encode with "-" and "_" for "+" and "/" ("=" padding kept).
std::string Base64UrlEncode(std::string_view bytes);
// Decodes standard Base64; false when the text is not valid Base64.
bool Base64Decode(std::string_view text, std::string& out);

// Constant-time comparison of two texts (length is not secret).
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace baselib::encryption
