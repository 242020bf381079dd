/*
 * Checks the text Buffer builds through chained appends of mixed kinds, and its UTF-8 encoding of
 * valid and invalid code points.
 */
#include "baselib/stringbuffer/buffer.h"

#include <gtest/gtest.h>

namespace baselib::stringbuffer {
namespace {

TEST(Buffer, AppendsByKind) {
  Buffer b = NewBuffer();
  b.AppendInt(-12).AppendRune(20013).Append("x").AppendUint(18446744073709551615ull);
  EXPECT_EQ(b.String(), "-12中x18446744073709551615");
}

TEST(Buffer, InvalidRunesBecomeReplacementCharacter) {
  Buffer b;
  // The surrogate 0xD800 and 0x110000, one past the last code point, each become EF BF BD.
  b.AppendRune(0xD800).AppendRune(0x110000).AppendRune(0x1F600).AppendBytes({'o', 'k'});
  EXPECT_EQ(b.String(), "\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80ok");
}

}  // namespace
}  // namespace baselib::stringbuffer
