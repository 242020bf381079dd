#include "modules/alipay_openapi/qr_png.h"

#include <gd.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "baselib/encryption/encryption.h"

namespace alipay {
namespace {

constexpr int kQuietZone = 4;  // modules of white around the code, as readers expect

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
struct ImageFree {
  void operator()(gdImage* image) const { gdImageDestroy(image); }
};

}  // namespace

PngResult QrCodePng(std::string_view text, int pixels) {
  if (text.empty()) return {"", "nothing to encode"};
  const std::string data(text);  // the encoder reads a C string
  if (data.find('\0') != std::string::npos) return {"", "the text holds a NUL byte"};
  errno = 0;
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M));
  if (!code) {
    return {"", errno == ERANGE ? "the text is too long for a QR code" : std::string("qrencode: ") + std::strerror(errno)};
  }
  const int modules = code->width + 2 * kQuietZone;
  const int scale = pixels / modules;
  if (scale < 1) return {"", "the QR code does not fit the image"};
  const int offset = (pixels - modules * scale) / 2 + kQuietZone * scale;

  std::unique_ptr<gdImage, ImageFree> image(gdImageCreate(pixels, pixels));
  if (!image) return {"", "cannot make the image"};
  const int white = gdImageColorAllocate(image.get(), 255, 255, 255);  // the first colour is the background
  const int black = gdImageColorAllocate(image.get(), 0, 0, 0);
  gdImageFilledRectangle(image.get(), 0, 0, pixels - 1, pixels - 1, white);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if (code->data[y * code->width + x] & 1) {
        gdImageFilledRectangle(image.get(), offset + x * scale, offset + y * scale, offset + (x + 1) * scale - 1,
                               offset + (y + 1) * scale - 1, black);
      }
    }
  }
  int size = 0;
  void* bytes = gdImagePngPtr(image.get(), &size);
  if (!bytes || size <= 0) return {"", "cannot write the PNG image"};
  std::string png(static_cast<const char*>(bytes), static_cast<size_t>(size));
  gdFree(bytes);
  return {png, ""};
}

std::string PngDataUrl(const std::string& png) { return "data:image/png;base64," + baselib::encryption::Base64Encode(png); }

}  // namespace alipay
