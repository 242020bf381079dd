#pragma once
// Picture captchas: a light background, faint noise characters, the code
// characters in deep colours with random TrueType fonts and sizes, a
// one-pixel border, written as PNG, JPEG or GIF. Drawing is done by libgd
// with FreeType.
//
// The package keeps one font list and one shared generator (for font picks,
// colours and the layout of the code characters), both behind one lock, so
// captchas may be drawn on several threads at once. The code text and the
// noise come from the OS random source. A CaptchaImage belongs to one thread.
//
// Errors are values: an empty text means success.
#include <gd.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace baselib::captcha {

// Screen resolution in Dots Per Inch: at 72 a size in points is a size in pixels.
inline constexpr int dpi = 72;

// The characters a code is made of: the digits without 5 (too like "S"),
// then the lower-case and the upper-case letters.
inline constexpr char kCodeAlphabet[] = "012346789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Smallest picture a code of a few characters can be drawn on; smaller
// sizes asked for (0, 1, negative, ...) are raised to these.
inline constexpr int kMinWidth = 40;
inline constexpr int kMinHeight = 20;
// Largest side drawn. Noise and glyph sizes grow with the picture, so a
// larger picture would cost far more time and memory than a captcha may.
inline constexpr int kMaxSide = 1000;

// Encodings of SaveImage.
inline constexpr int kPNG = 0;
inline constexpr int kJPEG = 1;
inline constexpr int kGIF = 2;

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

// A font file that the rasteriser has opened and parsed.
struct Font {
  std::string path;
};

struct FontResult {
  Font font;
  std::string error;
};

struct GdImageDeleter {
  void operator()(gdImagePtr im) const { gdImageDestroy(im); }
};

// One captcha picture, for one request.
struct CaptchaImage {
  // The raster: true colour, 8 bits per channel. Empty when the picture
  // could not be made (too large, or out of memory); then every drawing
  // operation reports an error and nothing is drawn.
  std::unique_ptr<gdImage, GdImageDeleter> nrgba;
  int width = 0;
  int height = 0;
  int Complex = 0;

  // Scatters light noise characters: one per 2000 pixels at level 3, one per
  // 1000 at level 5, one per 1500 at any other level.
  std::string DrawTextNoise(int level);
  // Draws the code characters, one per slot of width ÷ length of text.
  std::string DrawText(const std::string& text);
  // Colours the outermost rows and columns.
  void DrawBorder(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  // Writes the picture to out: kPNG, kJPEG (quality 100) or kGIF (at most
  // 256 colours); any other format writes nothing and gives
  // "Not supported image format".
  std::string SaveImage(std::ostream& out, int format) const;
};

// Adds the files of dir whose names end with suffix (ignoring case) to the
// font list, in name order, each path once. A directory that cannot be listed
// gives that error and leaves the list as it was.
std::string ReadFonts(const std::string& dir, const std::string& suffix);

// A width × height picture filled with the colour. Sizes below the minimum
// are raised to it; a side above kMaxSide gives a picture without raster.
CaptchaImage NewCaptchaImage(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// count characters of kCodeAlphabet from the OS random source.
std::string RandText(int count);

// A copy of the font list, in the order it was filled (for diagnostics).
std::vector<std::string> FontPaths();

// A font read from a random entry of the font list; an error (also logged)
// when the list is empty or the file cannot be read or parsed.
FontResult RandFontFamily();

// A random mid colour: blue makes red + green + blue about 400.
Color RandColor();
// A random dark colour.
Color RandDeepColor();
// A random light colour, each of red, green, blue in 200..254.
Color RandLightColor();

}  // namespace baselib::captcha
