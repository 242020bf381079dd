// QR codes for payers to scan: 256-pixel PNG images that a reader decodes
// back to the exact address.
#include "modules/alipay_openapi/qr_png.h"

#include <gtest/gtest.h>

#include "tests/modules/alipay_openapi/qr_decode.h"

namespace {

TEST(AlipayQrPng, TheImageDecodesToTheAddress) {
  const std::string addresses[] = {
      "https://qr.alipay.com/bax08431ftmkfb5bqlwc0054",
      "https://qr.alipay.com/" + std::string(300, 'x') + "?a=1&b=中文",
      "x",
  };
  for (const auto& address : addresses) {
    SCOPED_TRACE(address.substr(0, 40));
    auto r = alipay::QrCodePng(address, 256);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(alipaytest::PngSize(r.png), std::make_pair(256, 256));
    EXPECT_EQ(alipaytest::DecodeQr(r.png), address);
    EXPECT_EQ(alipaytest::PngOfDataUrl(alipay::PngDataUrl(r.png)), r.png);
  }
}

TEST(AlipayQrPng, TextsThatMakeNoCodeAreErrors) {
  EXPECT_NE(alipay::QrCodePng("", 256).error, "");
  EXPECT_NE(alipay::QrCodePng(std::string("a\0b", 3), 256).error, "");
  EXPECT_NE(alipay::QrCodePng(std::string(4000, 'x'), 256).error, "");  // beyond the largest code at level M
  EXPECT_NE(alipay::QrCodePng("https://qr.alipay.com/x", 20).error, "");
}

}  // namespace
