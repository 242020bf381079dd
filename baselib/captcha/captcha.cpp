#include "baselib/captcha/captcha.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <random>
#include <vector>

#include "baselib/common/log.h"
#include "baselib/common/random.h"

namespace baselib::captcha {
namespace {

using baselib::common::Log;
using baselib::common::RandomBelow;

const char kNoPicture[] = "no captcha picture to draw on";

// The font list and the generator for font picks, colours and layout,
// shared by every thread and guarded by one lock.
struct Shared {
  std::mutex mu;
  std::mt19937_64 gen;
  std::vector<std::string> fonts;
};

Shared& State() {
  static Shared* state = [] {
    // libgd sets up FreeType on first use without a lock of its own; doing it
    // here, once, keeps two first captchas on two threads from racing.
    gdFontCacheSetup();
    auto* s = new Shared;
    s->gen.seed(static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    return s;
  }();
  return *state;
}

// A uniform integer in [0, n) from the shared generator; 0 when n <= 1.
int SharedIntn(int n) {
  if (n <= 1) return 0;
  Shared& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return std::uniform_int_distribution<int>(0, n - 1)(s.gen);
}

// A uniform integer in [0, n) from the OS random source; 0 when n <= 1.
int OsIntn(int n) {
  return n <= 1 ? 0 : static_cast<int>(RandomBelow(static_cast<uint64_t>(n)));
}

int GdColor(Color c) {
  // libgd's alpha runs the other way: 0 is opaque, gdAlphaMax transparent.
  return gdTrueColorAlpha(c.r, c.g, c.b, gdAlphaMax - (c.a >> 1));
}

gdFTStringExtra Resolution() {
  gdFTStringExtra extra{};
  extra.flags = gdFTEX_RESOLUTION;
  extra.hdpi = dpi;
  extra.vdpi = dpi;
  return extra;
}

// Draws text in font at size points with its baseline starting at (x, y);
// libgd's error text, empty when drawn.
std::string DrawString(gdImagePtr im, const Font& font, double size, int x, int y, Color color,
                       const std::string& text) {
  gdFTStringExtra extra = Resolution();
  int box[8];
  const char* err = gdImageStringFTEx(im, box, GdColor(color), font.path.c_str(), size, 0.0, x, y,
                                      text.c_str(), &extra);
  return err ? err : "";
}

// Bytes of the UTF-8 character that starts at text[i].
size_t CharLength(const std::string& text, size_t i) {
  size_t n = 1;
  while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string ReadFonts(const std::string& dir, const std::string& suffix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return "open " + dir + ": " + ec.message();
  const std::string want = Upper(suffix);
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc)) continue;
    std::string name = it->path().filename().string();
    std::string upper = Upper(name);
    if (upper.size() >= want.size() && upper.compare(upper.size() - want.size(), want.size(), want) == 0) {
      names.push_back(std::move(name));
    }
  }
  if (ec) return "read " + dir + ": " + ec.message();
  std::sort(names.begin(), names.end());

  Shared& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    if (std::find(s.fonts.begin(), s.fonts.end(), path) == s.fonts.end()) s.fonts.push_back(std::move(path));
  }
  return "";
}

std::vector<std::string> FontPaths() {
  Shared& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.fonts;
}

FontResult RandFontFamily() {
  FontResult out;
  {
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.fonts.empty()) {
      out.error = "no captcha font loaded";
    } else {
      out.font.path = s.fonts[std::uniform_int_distribution<size_t>(0, s.fonts.size() - 1)(s.gen)];
    }
  }
  if (out.error.empty() && out.font.path.find(';') != std::string::npos) {
    // libgd reads ';' as a separator between alternative font names.
    out.error = "font file name contains ';'";
  }
  if (out.error.empty()) {
    // Measuring nothing makes libgd open and parse the file (and keep it in
    // its font cache), so a bad file is found before any drawing.
    gdFTStringExtra extra = Resolution();
    int box[8];
    if (const char* err = gdImageStringFTEx(nullptr, box, 0, out.font.path.c_str(), 12.0, 0.0, 0, 0, "", &extra)) {
      out.error = err;
    }
  }
  if (!out.error.empty()) {
    Log("captcha font ", out.font.path.empty() ? "-" : out.font.path, ": ", out.error);
    out.font = Font{};
  }
  return out;
}

CaptchaImage NewCaptchaImage(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  CaptchaImage img;
  img.width = std::max(width, kMinWidth);
  img.height = std::max(height, kMinHeight);
  if (img.width > kMaxSide || img.height > kMaxSide) {
    Log("captcha picture ", img.width, "x", img.height, " refused: a side is above ", kMaxSide, " pixels");
    return img;
  }
  img.nrgba.reset(gdImageCreateTrueColor(img.width, img.height));
  if (!img.nrgba) {
    Log("captcha picture ", img.width, "x", img.height, ": out of memory");
    return img;
  }
  gdImagePtr im = img.nrgba.get();
  // A plain copy of the colour into every pixel, not a blend over black.
  gdImageAlphaBlending(im, 0);
  gdImageFilledRectangle(im, 0, 0, img.width - 1, img.height - 1, GdColor({r, g, b, a}));
  gdImageAlphaBlending(im, 1);
  return img;
}

std::string CaptchaImage::DrawTextNoise(int level) {
  if (!nrgba) return kNoPicture;
  const int pixelsPerChar = level == 3 ? 2000 : level == 5 ? 1000 : 1500;
  const int64_t count = static_cast<int64_t>(width) * height / pixelsPerChar;
  const int f = OsIntn(7);
  for (int64_t n = 0; n < count; ++n) {
    const int x = OsIntn(width);
    const int y = OsIntn(height);
    const std::string text = RandText(1);
    const int s = OsIntn(5);
    const Color color = RandLightColor();
    const double size = height / (1 + f / 10.0) * 0.5 + s;
    FontResult font = RandFontFamily();
    if (!font.error.empty()) return font.error;
    std::string err = DrawString(nrgba.get(), font.font, size, x, y, color, text);
    if (!err.empty()) {
      Log("captcha noise: ", err);
      return err;
    }
  }
  return "";
}

std::string CaptchaImage::DrawText(const std::string& text) {
  if (!nrgba) return kNoPicture;
  if (text.empty()) return "no captcha text to draw";
  // Slot width; a text longer than the width gets slots of 0 pixels.
  const int slot = text.size() > static_cast<size_t>(width) ? 0 : width / static_cast<int>(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = CharLength(text, i);
    const int l = SharedIntn(7);
    const Color color = RandDeepColor();
    const double z = height / (1 + l / 9.0);
    FontResult font = RandFontFamily();
    if (!font.error.empty()) return font.error;
    // With slots, i < text length <= width, so slot * i stays below the width.
    // The size is at least 1 for any picture made by NewCaptchaImage; the
    // guard keeps a hand-made tiny one from dividing by zero.
    const int x = slot == 0 ? 0 : slot * static_cast<int>(i) + slot / std::max(1, static_cast<int>(z));
    const int y = static_cast<int>(z * 0.5) + SharedIntn(height / 2) + 5;
    std::string err = DrawString(nrgba.get(), font.font, z, x, y, color, text.substr(i, len));
    if (!err.empty()) {
      Log("captcha text: ", err);
      return err;
    }
    i += len;
  }
  return "";
}

void CaptchaImage::DrawBorder(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (!nrgba) return;
  gdImagePtr im = nrgba.get();
  const int c = GdColor({r, g, b, a});
  // Set, not blended, like the background; libgd ignores pixels outside.
  gdImageAlphaBlending(im, 0);
  for (int x = 0; x < width; ++x) {
    gdImageSetPixel(im, x, 0, c);
    gdImageSetPixel(im, x, height - 1, c);
  }
  for (int y = 0; y < height; ++y) {
    gdImageSetPixel(im, 0, y, c);
    gdImageSetPixel(im, width - 1, y, c);
  }
  gdImageAlphaBlending(im, 1);
}

std::string CaptchaImage::SaveImage(std::ostream& out, int format) const {
  if (format != kPNG && format != kJPEG && format != kGIF) return "Not supported image format";
  if (!nrgba) return "no captcha picture to save";
  gdImagePtr im = nrgba.get();
  int size = 0;
  void* data = nullptr;
  const char* name = "";
  switch (format) {
    case kPNG:
      data = gdImagePngPtr(im, &size);
      name = "PNG";
      break;
    case kJPEG:
      data = gdImageJpegPtr(im, &size, 100);
      name = "JPEG";
      break;
    default:
      // A true-colour picture is reduced to a palette of at most 256 colours.
      data = gdImageGifPtr(im, &size);
      name = "GIF";
      break;
  }
  if (!data) return std::string(name) + " encoding failed";
  out.write(static_cast<const char*>(data), size);
  gdFree(data);
  if (!out) return "cannot write the captcha picture";
  return "";
}

std::string RandText(int count) {
  if (count <= 0) return "";
  return baselib::common::RandomFromAlphabet(kCodeAlphabet, static_cast<size_t>(count));
}

Color RandColor() {
  Color c;
  c.r = static_cast<uint8_t>(SharedIntn(255));
  c.g = static_cast<uint8_t>(SharedIntn(255));
  const int sum = c.r + c.g;
  c.b = static_cast<uint8_t>(sum <= 400 ? std::min(400 - sum, 255) : 0);
  return c;
}

Color RandDeepColor() {
  Color c = RandColor();
  const int k = 30 + SharedIntn(255);
  // Only the low eight bits of |c - k| are kept: a difference of 256..284
  // wraps to 0..28. Whatever the draws, one channel is at most 150.
  c.r = static_cast<uint8_t>(std::abs(c.r - k) & 0xFF);
  c.g = static_cast<uint8_t>(std::abs(c.g - k) & 0xFF);
  c.b = static_cast<uint8_t>(std::abs(c.b - k) & 0xFF);
  return c;
}

Color RandLightColor() {
  Color c;
  c.r = static_cast<uint8_t>(200 + SharedIntn(55));
  c.g = static_cast<uint8_t>(200 + SharedIntn(55));
  c.b = static_cast<uint8_t>(200 + SharedIntn(55));
  return c;
}

}  // namespace baselib::captcha
