#include "baselib/encryption/password.h"

#include <gtest/gtest.h>

#include "baselib/encryption/encryption.h"

namespace baselib::encryption {
namespace {

TEST(Password, Argon2idHashesVerify) {
  std::string stored = HashPassword("correct horse");
  ASSERT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  EXPECT_NE(HashPassword("correct horse"), stored);  // salted
  PasswordCheck good = VerifyPassword("correct horse", stored);
  EXPECT_TRUE(good.ok);
  EXPECT_FALSE(good.rehash);
  EXPECT_FALSE(VerifyPassword("wrong horse", stored).ok);
}

TEST(Password, OlderDigestsVerifyOnceWithRehash) {
  struct Case {
    LegacyForm form;
    std::string stored;
  };
  // Digests as older rows hold them, in fixed hex (the salted and prefixed
  // forms under the built-in salt and prefix): a changed built-in value fails.
  const std::string pw = "secret123";
  const std::vector<Case> cases = {
      {LegacyForm::Salted, "a43f4ed60eed1b51e48018b25e42a838"},
      {LegacyForm::PlainMd5, "5d7845ac6ee7cfffafc5fe5f35cf666d"},
      {LegacyForm::Prefixed, "839584d7f4ecfed95dcc0c703c373a7a"},
  };
  for (const auto& c : cases) {
    PasswordCheck ok = VerifyPassword(pw, c.stored, c.form);
    EXPECT_TRUE(ok.ok);
    EXPECT_TRUE(ok.rehash);
    EXPECT_FALSE(VerifyPassword("other", c.stored, c.form).ok);
  }
  // A digest of one form does not pass as another.
  EXPECT_FALSE(VerifyPassword(pw, "5d7845ac6ee7cfffafc5fe5f35cf666d", LegacyForm::Salted).ok);
  EXPECT_FALSE(VerifyPassword(pw, "").ok);
  EXPECT_FALSE(VerifyPassword("", "").ok);
}

}  // namespace
}  // namespace baselib::encryption
