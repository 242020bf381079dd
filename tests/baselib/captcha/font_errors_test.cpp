// Font problems, in a process of their own: the font list only grows, so a
// bad entry would spoil every later drawing of the same process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "baselib/captcha/captcha.h"
#include "baselib/common/log.h"
#include "tests/baselib/captcha/picture.h"

namespace baselib::captcha {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_lines;
void Capture(std::string_view line) { g_lines.emplace_back(line); }

// Draws on a fresh picture; every pixel inside the frame must still be
// the background, since the font problem stops the drawing.
void ExpectDrawingStops(const std::string& wantError) {
  CaptchaImage img = NewCaptchaImage(80, 30, 220, 221, 222, 255);
  EXPECT_EQ(img.DrawTextNoise(5), wantError);
  EXPECT_EQ(img.DrawText("abcd"), wantError);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(captchatest::PixelAt(img.nrgba.get(), x, y), (Color{220, 221, 222, 255}));
    }
  }
  // The caller still sends the picture.
  std::ostringstream out;
  EXPECT_EQ(img.SaveImage(out, kJPEG), "");
  EXPECT_TRUE(captchatest::Decode(out.str(), kJPEG));
}

TEST(FontErrors, InOrderOfAServerStartingWithoutItsFonts) {
  baselib::common::SetLogSink(Capture);

  // The working directory has no static/fonts.
  EXPECT_EQ(ReadFonts("static/fonts", "imgcode.ttf"), "open static/fonts: No such file or directory");
  EXPECT_TRUE(FontPaths().empty());
  FontResult none = RandFontFamily();
  EXPECT_EQ(none.error, "no captcha font loaded");
  EXPECT_EQ(none.font.path, "");
  ExpectDrawingStops("no captcha font loaded");

  // A file under the right name that is not a font.
  fs::create_directories("static/fonts");
  std::ofstream("static/fonts/imgcode.ttf") << "not a font";
  ASSERT_EQ(ReadFonts("static/fonts", "imgcode.ttf"), "");
  g_lines.clear();
  FontResult bad = RandFontFamily();
  EXPECT_NE(bad.error, "");
  EXPECT_EQ(bad.font.path, "");
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_NE(g_lines[0].find("static/fonts/imgcode.ttf"), std::string::npos) << g_lines[0];
  EXPECT_NE(g_lines[0].find(bad.error), std::string::npos) << g_lines[0];
  ExpectDrawingStops(bad.error);

  // A file the list holds but that has gone.
  fs::remove("static/fonts/imgcode.ttf");
  EXPECT_NE(RandFontFamily().error, "");

  baselib::common::SetLogSink(nullptr);
}

}  // namespace
}  // namespace baselib::captcha
