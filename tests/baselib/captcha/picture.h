#pragma once
// Reading captcha pictures back in tests.
#include <gd.h>

#include <memory>
#include <string>

#include "baselib/captcha/captcha.h"

namespace captchatest {

using Picture = std::unique_ptr<gdImage, baselib::captcha::GdImageDeleter>;

// Decodes bytes written by SaveImage in the given format; empty when they
// are not a picture of that format.
inline Picture Decode(const std::string& bytes, int format) {
  void* data = const_cast<char*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  switch (format) {
    case baselib::captcha::kPNG: return Picture(gdImageCreateFromPngPtr(size, data));
    case baselib::captcha::kJPEG: return Picture(gdImageCreateFromJpegPtr(size, data));
    case baselib::captcha::kGIF: return Picture(gdImageCreateFromGifPtr(size, data));
  }
  return nullptr;
}

inline baselib::captcha::Color PixelAt(gdImagePtr im, int x, int y) {
  const int p = gdImageGetTrueColorPixel(im, x, y);
  const int alpha = gdTrueColorGetAlpha(p);  // 0 opaque .. 127 transparent
  return {static_cast<uint8_t>(gdTrueColorGetRed(p)), static_cast<uint8_t>(gdTrueColorGetGreen(p)),
          static_cast<uint8_t>(gdTrueColorGetBlue(p)), static_cast<uint8_t>(alpha == 0 ? 255 : 254 - 2 * alpha)};
}

}  // namespace captchatest
