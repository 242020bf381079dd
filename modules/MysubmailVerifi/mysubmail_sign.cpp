/*
 * Encodes the check's fields as one form text and hashes that, so a change in escaping or pair
 * order changes the signature.
 */
#include "modules/MysubmailVerifi/mysubmail_sign.h"

#include "baselib/encryption/encryption.h"
#include "baselib/network/http_client.h"

namespace mysubmailverifi {

std::string SignatureText(const CheckFields& f) {
  return baselib::network::EncodeForm(
      {{"appkey", f.appKey}, {"idNo", f.idNo}, {"mobile", f.mobile}, {"name", f.name}, {"timestamp", f.timestamp}});
}

std::string Signature(const CheckFields& f) { return baselib::encryption::Sha256Hex(SignatureText(f)); }

}  // namespace mysubmailverifi
