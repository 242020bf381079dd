#pragma once
// The signature of a Mysubmail identity check: the SHA-256 (lower-case hex)
// of the pairs appkey, idNo, mobile, name and timestamp, in that (byte)
// order, each name=value with the value escaped for a URL query, joined by
// "&". The application key is signed but never sent; the application id is
// sent but not signed.
#include <string>

namespace mysubmailverifi {

struct CheckFields {
  std::string appKey, idNo, mobile, name, timestamp;
};

// The text that is hashed.
std::string SignatureText(const CheckFields& f);
// Its SHA-256, 64 lower-case hex digits.
std::string Signature(const CheckFields& f);

}  // namespace mysubmailverifi
