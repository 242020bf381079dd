#pragma once
// A QR code drawn as a PNG image, for the payment and certification
// addresses that a payer scans with the Alipay app.
#include <string>
#include <string_view>

namespace alipay {

struct PngResult {
  std::string png;    // the image file's bytes
  std::string error;  // empty on success
};

// The text as a QR code of error-correction level M, black on white with
// the standard four-module quiet zone, scaled to whole pixels per module
// and centred in a square image of `pixels` by `pixels`.
PngResult QrCodePng(std::string_view text, int pixels);

// "data:image/png;base64," followed by the image in standard Base64.
std::string PngDataUrl(const std::string& png);

}  // namespace alipay
