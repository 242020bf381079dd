#include "modules/alipay_openapi/qr_png.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "baselib/encryption/encryption.h"

namespace alipay {
namespace {

constexpr int kQuietZone = 4;  // modules of white around the code, as readers expect

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void NoFlush(png_structp) {}

// One-bit greyscale rows (0 black, 1 white, eight pixels a byte) as a PNG
// file; libpng reports failures by longjmp, which ends here.
std::string WritePng(const std::vector<std::vector<png_byte>>& rows, int pixels, std::string& error) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    error = "cannot write the PNG image";
    return "";
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = "cannot write the PNG image";
    return "";
  }
  png_set_write_fn(png, &out, AppendToString, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(pixels), static_cast<png_uint_32>(pixels), 1, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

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

  // All white, then each dark module cleared to black.
  std::vector<std::vector<png_byte>> rows(static_cast<size_t>(pixels),
                                          std::vector<png_byte>(static_cast<size_t>(pixels + 7) / 8, 0xFF));
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if (!(code->data[y * code->width + x] & 1)) continue;
      for (int py = offset + y * scale; py < offset + (y + 1) * scale; ++py) {
        for (int px = offset + x * scale; px < offset + (x + 1) * scale; ++px) {
          rows[static_cast<size_t>(py)][static_cast<size_t>(px) / 8] &= static_cast<png_byte>(~(0x80 >> (px % 8)));
        }
      }
    }
  }
  std::string error;
  std::string png = WritePng(rows, pixels, error);
  if (!error.empty()) return {"", error};
  return {png, ""};
}

std::string PngDataUrl(const std::string& png) { return "data:image/png;base64," + baselib::encryption::Base64Encode(png); }

}  // namespace alipay
