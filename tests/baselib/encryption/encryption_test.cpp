/*
 * Checks the digests, the sealing of texts under a key, Base64 and the comparison of secrets.
 * Digests are compared with fixed hex, since a round trip would not notice a changed salt. Sealed
 * texts differ on each call, so they are tested by opening them again, and by damaging them and
 * expecting an empty result. The salts are shared state that SetSecrets replaces, so a test that
 * changes them has to put them back.
 */
#include "baselib/encryption/encryption.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace baselib::encryption {
namespace {

// Known answers: MD5 of "" and "abc", and the salted forms under the
// built-in salts. Fixed hex, so that a changed built-in salt (which would
// invalidate every stored digest and cookie) fails here.
TEST(Digests, KnownAnswers) {
  EXPECT_EQ(Md5_default(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5_default("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5enCode("abc"), "6bad925a80c1aa1f2c589942499dc6ef");
  EXPECT_EQ(getKeyBytes("k"), "06466a3cf1959aedbc9f107a8455cc71");
}

TEST(Digests, SaltsComeFromTheSettings) {
  // Saved first and restored last; otherwise later digests in this process would be made under the
  // test salts. The checks between are EXPECT, which does not leave the test on failure, so the
  // restore still runs.
  Secrets before = CurrentSecrets();
  SetSecrets({"AAAAAA", "BBBB"});
  EXPECT_EQ(Md5enCode("pw"), "7a91cca22ae61c536e86e532931a0142");
  EXPECT_EQ(getKeyBytes("x"), "68fc65efd4bc0fed23f37bc31959464b");
  SetSecrets(before);
}

TEST(Cipher, RoundTripsAndSizes) {
  // The texts cover the empty one, one of exactly an AES block (16 bytes) and one with a zero byte
  // inside, whose length is given as 6 + 1 + 5 = 12.
  for (std::string text : {std::string(), std::string("1.admin.10.20261217"), std::string(16, 'x'),
                           std::string("中文\0bytes", 12)}) {
    std::string sealed = Encode(text, "installation-key");
    // Needed for the empty text: Decode also answers "" on failure, so the next check alone would
    // pass for a seal that failed.
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(Decode(sealed, "installation-key"), text);
  }
  // Two seals of one text differ (random nonce).
  EXPECT_NE(Encode("same", "key-text-1"), Encode("same", "key-text-1"));
  // Short key texts are replaced by their salted digest.
  EXPECT_EQ(Decode(Encode("v", "short"), Md5enCode("short")), "v");
}

TEST(Cipher, DamagedTextsReadAsNothing) {
  std::string sealed = Encode("1.admin.10.20261217", "right-key-123");
  std::string raw;
  ASSERT_TRUE(Base64Decode(sealed, raw));
  // One bit is flipped in each byte in turn, always on a fresh copy, so every position of the
  // sealed form is shown to be covered by the integrity check.
  for (size_t i = 0; i < raw.size(); ++i) {
    std::string flipped = raw;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    EXPECT_EQ(Decode(Base64Encode(flipped), "right-key-123"), "") << "byte " << i;
  }
  EXPECT_EQ(Decode(Base64Encode(raw.substr(0, raw.size() - 1)), "right-key-123"), "");
  EXPECT_EQ(Decode(Base64Encode(raw.substr(0, 10)), "right-key-123"), "");
  EXPECT_EQ(Decode(sealed, "wrong-key-456"), "");
  EXPECT_EQ(Decode("", "right-key-123"), "");
  EXPECT_EQ(Decode("not base64!", "right-key-123"), "");
  EXPECT_EQ(Decrpt("k", "short").error, "src data length error");
}

// A text sealed the old way (AES-256-CBC, vector derived from the key) must
// not be accepted by the new format.
TEST(Cipher, OldCbcTextsReadAsNothing) {
  // The digest is 32 hex characters, and their bytes serve directly as the 32-byte key AES-256
  // takes.
  std::string key = getKeyBytes("right-key-123");
  unsigned char iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::string plain = "1.admin.10.20261217";
  // CBC padding adds 1 to 16 bytes, so 32 spare bytes are enough: the 19 characters here become 32
  // bytes.
  std::string out(plain.size() + 32, '\0');
  int len1 = 0, len2 = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len1,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  // Writes the last, padded block behind what the update produced, so it needs len1; the true size
  // is the sum of both lengths.
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len1, &len2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(len1 + len2);
  EXPECT_EQ(Decode(Base64Encode(out), "right-key-123"), "");
}

TEST(Base64, CountsPaddingRight) {
  struct Case {
    std::string plain, encoded;
  };
  for (const auto& c : std::vector<Case>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}}) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    std::string back;
    ASSERT_TRUE(Base64Decode(c.encoded, back));
    EXPECT_EQ(back, c.plain);
  }
  std::string junk;
  // Refused in turn: a length that is no multiple of four, padding before the last symbols, and a
  // blank inside the text.
  EXPECT_FALSE(Base64Decode("Zg=", junk));
  EXPECT_FALSE(Base64Decode("Z=g=", junk));
  EXPECT_FALSE(Base64Decode("Zm9v YQ==", junk));
}

TEST(Base64, UrlSafeFormSwapsOnlyTheTwoSymbols) {
  // The bits of FB FF BF in groups of six are 62, 63, 62, 63, which are just the two symbols that
  // differ between the alphabets.
  EXPECT_EQ(Base64Encode("\xfb\xff\xbf"), "+/+/");
  EXPECT_EQ(Base64UrlEncode("\xfb\xff\xbf"), "-_-_");
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8=");  // padding stays
  EXPECT_EQ(Base64UrlEncode("foob"), "Zm9vYg==");
  EXPECT_EQ(Base64UrlEncode(""), "");
}

TEST(ConstantTime, Compares) {
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
}

}  // namespace
}  // namespace baselib::encryption
