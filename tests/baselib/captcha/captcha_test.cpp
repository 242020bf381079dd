/*
 * Draws captcha pictures and judges them by their pixels, by the bytes they are saved as and by
 * decoding those bytes again. Tests that draw text call LoadFont first, because the text drawing
 * depends on a font list shared by the whole process. DrawCaptcha is the full path of a picture,
 * from background to encoded bytes; the narrower tests stop at one step of it. Colours and codes
 * are random, so the assertions are about ranges and counts, not about exact draws.
 */
#include "baselib/captcha/captcha.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/baselib/captcha/picture.h"
#include "tests/support/test_env.h"

namespace baselib::captcha {
namespace {

namespace fs = std::filesystem;
using captchatest::Decode;
using captchatest::PixelAt;

const std::string kAlphabet = kCodeAlphabet;

// The installed captcha font (scripts/assets.sh), copied where the client
// area reads it: static/fonts under the working directory.
void LoadFont() {
  // The static runs the copying and reading once per process. Later callers get the stored
  // outcome, so a missing font fails each test that needs it, not just the first.
  static const bool done = [] {
    const fs::path src = fs::path(zdtest::SourceDir()) / "static/fonts/imgcode.ttf";
    if (!fs::exists(src)) {
      ADD_FAILURE() << src << " is missing; scripts/assets.sh installs it";
      return false;
    }
    fs::create_directories("static/fonts");
    fs::copy_file(src, "static/fonts/imgcode.ttf", fs::copy_options::overwrite_existing);
    return ReadFonts("static/fonts", "imgcode.ttf").empty();
  }();
  // A fatal assertion leaves only this helper; the calling test runs on.
  ASSERT_TRUE(done);
}

// What the client area draws: light background, noise, code, grey border.
std::string DrawCaptcha(int w, int h, const std::string& text, int format) {
  Color bg = RandLightColor();
  CaptchaImage img = NewCaptchaImage(w, h, bg.r, bg.g, bg.b, bg.a);
  EXPECT_EQ(img.DrawTextNoise(3), "");
  EXPECT_EQ(img.DrawText(text), "");
  // The frame comes last, so that noise and characters cannot cover it; the PNG check further down
  // relies on pixel (0,0) being pure grey.
  img.DrawBorder(122, 122, 122, 255);
  std::ostringstream out;
  EXPECT_EQ(img.SaveImage(out, format), "");
  return out.str();
}

TEST(RandText, CodeAlphabetOnly) {
  EXPECT_EQ(kAlphabet.size(), 61u);
  EXPECT_EQ(kAlphabet.find('5'), std::string::npos);
  std::set<char> seen;
  std::set<std::string> texts;
  for (int i = 0; i < 2000; ++i) {
    std::string t = RandText(4);
    ASSERT_EQ(t.size(), 4u);
    ASSERT_EQ(t.find_first_not_of(kAlphabet), std::string::npos) << t;
    seen.insert(t.begin(), t.end());
    texts.insert(t);
  }
  // 8000 characters are drawn, about 131 for each of the 61, so one that never shows up points to
  // a biased draw.
  EXPECT_EQ(seen.size(), 61u);
  // Calls in quick succession give different codes (no clock seeding).
  EXPECT_GT(texts.size(), 1990u);
  EXPECT_EQ(RandText(0), "");
  EXPECT_EQ(RandText(-3), "");
}

TEST(Colors, Ranges) {
  for (int i = 0; i < 1000; ++i) {
    Color l = RandLightColor();
    for (int ch : {l.r, l.g, l.b}) {
      ASSERT_GE(ch, 200);
      ASSERT_LE(ch, 254);
    }
    Color c = RandColor();
    ASSERT_LE(c.r, 254);
    ASSERT_LE(c.g, 254);
    // Blue is what is left of 400 after red and green, kept within 0 to 255: (100, 50) gives 250,
    // (50, 50) gives 255 instead of 300, (250, 200) gives 0.
    if (c.r + c.g > 400) {
      ASSERT_EQ(c.b, 0);
    } else {
      ASSERT_EQ(c.b, std::min(255, 400 - c.r - c.g));
    }
    Color d = RandDeepColor();
    // Whatever the draws, a deep colour has a channel of at most 150.
    ASSERT_LE(std::min({d.r, d.g, d.b}), 150);
    for (Color x : {l, c, d}) ASSERT_EQ(x.a, 255);
  }
}

TEST(ReadFonts, SuffixIgnoresCaseAndAddsEachPathOnce) {
  // Real font files under the names that matter, so later draws may use them.
  const fs::path font = fs::path(zdtest::SourceDir()) / "static/fonts/imgcode.ttf";
  // A folder whose name ends like the font's: it must not be listed. Of the files below only the
  // first two match, since "other.ttf" lacks the suffix and "imgcode.ttf.bak" does not end with
  // it.
  fs::create_directories("fonts-a/sub-imgcode.ttf");
  for (const char* name : {"b-imgcode.ttf", "IMGCODE.TTF", "other.ttf", "imgcode.ttf.bak"}) {
    fs::copy_file(font, fs::path("fonts-a") / name, fs::copy_options::overwrite_existing);
  }
  // Other tests in the process may have read fonts already, so the list is compared with its
  // earlier length, not with a fixed one.
  const auto before = FontPaths();
  EXPECT_EQ(ReadFonts("no-such-folder", "imgcode.ttf"), "open no-such-folder: No such file or directory");
  EXPECT_EQ(FontPaths(), before);

  ASSERT_EQ(ReadFonts("fonts-a", "imgcode.ttf"), "");
  ASSERT_EQ(ReadFonts("fonts-a", "imgcode.ttf"), "");
  auto after = FontPaths();
  ASSERT_EQ(after.size(), before.size() + 2);
  // Name order: upper-case letters sort before lower-case ones.
  EXPECT_EQ(after[before.size()], "fonts-a/IMGCODE.TTF");
  EXPECT_EQ(after[before.size() + 1], "fonts-a/b-imgcode.ttf");
}

TEST(NewCaptchaImage, SizesAndFill) {
  // Sizes below the minimum, negative ones and INT_MIN included, are raised one side at a time:
  // INT_MIN x 30 keeps its 30. kMaxSide itself is still accepted.
  struct Case {
    int w, h, wantW, wantH;
  } cases[] = {
      {80, 30, 80, 30},          {150, 150, 150, 150},       {0, 0, kMinWidth, kMinHeight},
      {1, 1, kMinWidth, kMinHeight}, {-5, -7, kMinWidth, kMinHeight}, {INT_MIN, 30, kMinWidth, 30},
      {kMaxSide, 20, kMaxSide, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    CaptchaImage img = NewCaptchaImage(c.w, c.h, 201, 202, 203, 255);
    ASSERT_TRUE(img.nrgba);
    EXPECT_EQ(img.width, c.wantW);
    EXPECT_EQ(img.height, c.wantH);
    EXPECT_EQ(gdImageSX(img.nrgba.get()), c.wantW);
    EXPECT_EQ(gdImageSY(img.nrgba.get()), c.wantH);
    for (auto [x, y] : {std::pair{0, 0}, {c.wantW - 1, c.wantH - 1}, {c.wantW / 2, c.wantH / 2}}) {
      EXPECT_EQ(PixelAt(img.nrgba.get(), x, y), (Color{201, 202, 203, 255}));
    }
  }
}

TEST(NewCaptchaImage, HugeSizesGiveNoPictureAndNoCrash) {
  LoadFont();
  // One side over kMaxSide is enough to be refused. The last pair would come to 2^40 pixels, more
  // than a 32-bit int can count.
  for (auto [w, h] : {std::pair{kMaxSide + 1, 30}, {80, kMaxSide + 1}, {INT_MAX, INT_MAX}, {1 << 20, 1 << 20}}) {
    CaptchaImage img = NewCaptchaImage(w, h, 255, 255, 255, 255);
    EXPECT_FALSE(img.nrgba);
    // Without a picture the calls that return a text must report an error, and DrawBorder, which
    // returns nothing, must simply do nothing.
    EXPECT_NE(img.DrawTextNoise(3), "");
    EXPECT_NE(img.DrawText("abcd"), "");
    img.DrawBorder(0, 0, 0, 255);
    std::ostringstream out;
    EXPECT_NE(img.SaveImage(out, kPNG), "");
    EXPECT_EQ(out.str(), "");
  }
  // The largest picture drawn is drawn whole.
  std::string bytes = DrawCaptcha(kMaxSide, kMaxSide, "Ab3x", kPNG);
  auto pic = Decode(bytes, kPNG);
  ASSERT_TRUE(pic);
  EXPECT_EQ(gdImageSX(pic.get()), kMaxSide);
  EXPECT_EQ(gdImageSY(pic.get()), kMaxSide);
}

TEST(DrawBorder, FramesThePicture) {
  // Built by hand, because NewCaptchaImage would raise 1x1 to the minimum size. All four edges
  // fall on the same pixel here.
  CaptchaImage one;
  one.nrgba.reset(gdImageCreateTrueColor(1, 1));
  one.width = one.height = 1;
  one.DrawBorder(122, 122, 122, 255);
  EXPECT_EQ(PixelAt(one.nrgba.get(), 0, 0), (Color{122, 122, 122, 255}));

  CaptchaImage img = NewCaptchaImage(80, 30, 250, 250, 250, 255);
  img.DrawBorder(122, 122, 122, 255);
  const Color grey{122, 122, 122, 255}, bg{250, 250, 250, 255};
  for (auto [x, y] : {std::pair{0, 0}, {79, 0}, {0, 29}, {79, 29}, {40, 0}, {40, 29}, {0, 15}, {79, 15}}) {
    EXPECT_EQ(PixelAt(img.nrgba.get(), x, y), grey) << x << "," << y;
  }
  // One step inside the frame the background is untouched, so the frame is one pixel thick.
  for (auto [x, y] : {std::pair{1, 1}, {78, 28}, {40, 15}}) {
    EXPECT_EQ(PixelAt(img.nrgba.get(), x, y), bg) << x << "," << y;
  }
}

TEST(DrawText, DrawsDarkCharactersAndSurvivesOddTexts) {
  LoadFont();
  CaptchaImage img = NewCaptchaImage(80, 30, 230, 230, 230, 255);
  ASSERT_EQ(img.DrawText("Ab3x"), "");
  int dark = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 80; ++x) {
      Color c = PixelAt(img.nrgba.get(), x, y);
      // The background is 230 in each colour channel, so a channel of 150 or less can only come
      // from the text.
      if (std::min({c.r, c.g, c.b}) <= 150) ++dark;
    }
  }
  EXPECT_GT(dark, 20);

  EXPECT_NE(img.DrawText(""), "");
  // Longer than the picture is wide: slots of 0 pixels.
  EXPECT_EQ(NewCaptchaImage(40, 20, 230, 230, 230, 255).DrawText(std::string(200, 'W')), "");
  // One character in a 150-pixel-wide picture: one slot of 150.
  EXPECT_EQ(NewCaptchaImage(150, 30, 230, 230, 230, 255).DrawText("k"), "");
  // Multi-byte characters are drawn whole.
  EXPECT_EQ(NewCaptchaImage(80, 30, 230, 230, 230, 255).DrawText("é中a"), "");
}

TEST(SaveImage, UnknownFormatWritesNothing) {
  CaptchaImage img = NewCaptchaImage(80, 30, 230, 230, 230, 255);
  for (int format : {3, -1, 100}) {
    std::ostringstream out;
    EXPECT_EQ(img.SaveImage(out, format), "Not supported image format");
    EXPECT_EQ(out.str(), "");
  }
}

// Every format's magic bytes and dimensions, decoded back with libgd, for
// the usual, the largest and a raised size.
TEST(Captcha, EachFormatDecodesWithItsSize) {
  LoadFont();
  struct Format {
    int number;
    std::string magic;
  } formats[] = {
      {kPNG, "\x89PNG\r\n\x1a\n"},
      {kJPEG, "\xFF\xD8\xFF"},
      {kGIF, "GIF8"},
  };
  struct Size {
    int w, h, wantW, wantH;
  } sizes[] = {{80, 30, 80, 30}, {150, 150, 150, 150}, {0, 1, kMinWidth, kMinHeight}, {600, 400, 600, 400}};
  for (const Format& f : formats) {
    for (const Size& s : sizes) {
      SCOPED_TRACE("format " + std::to_string(f.number) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      std::string bytes = DrawCaptcha(s.w, s.h, "Ab3x", f.number);
      // Something must follow the magic bytes; a header alone would pass the comparison below.
      ASSERT_GT(bytes.size(), f.magic.size());
      EXPECT_EQ(bytes.substr(0, f.magic.size()), f.magic);
      auto pic = Decode(bytes, f.number);
      ASSERT_TRUE(pic);
      EXPECT_EQ(gdImageSX(pic.get()), s.wantW);
      EXPECT_EQ(gdImageSY(pic.get()), s.wantH);
      if (f.number == kPNG) {
        // Lossless: the grey frame comes back exactly.
        EXPECT_EQ(PixelAt(pic.get(), 0, 0), (Color{122, 122, 122, 255}));
      }
    }
  }
}

// Keeps pictures to look at: tests/artifacts/ (not committed).
TEST(Captcha, KeepsSamplePictures) {
  LoadFont();
  const fs::path dir = fs::path(zdtest::SourceDir()) / "tests/artifacts";
  fs::create_directories(dir);
  // Nothing is asserted here beyond the checks inside DrawCaptcha. Opening the streams truncates
  // the files, so each run replaces the pictures of the one before.
  for (auto [w, h, name] : {std::tuple{80, 30, "captcha-80x30.png"}, {150, 60, "captcha-150x60.png"}}) {
    std::string bytes = DrawCaptcha(w, h, "Ab3x", kPNG);
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  std::ofstream(dir / "captcha-80x30.jpg", std::ios::binary) << DrawCaptcha(80, 30, RandText(4), kJPEG);
}

TEST(Captcha, ParallelDrawing) {
  // Loaded before the threads start, so that none of them has to change the font list while others
  // draw.
  LoadFont();
  std::vector<std::thread> threads;
  // One counter per thread, so no lock is needed; the counts are read only after the joins.
  std::vector<int> ok(8, 0);
  for (size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&ok, t] {
      for (int i = 0; i < 10; ++i) {
        Color bg = RandLightColor();
        CaptchaImage img = NewCaptchaImage(80, 30, bg.r, bg.g, bg.b, bg.a);
        std::ostringstream out;
        // A picture counts only when each step succeeds and its bytes decode again. Image and
        // stream are local to the thread, so what the threads share is the library's own state,
        // such as the font list.
        if (img.DrawTextNoise(5).empty() && img.DrawText(RandText(4)).empty() &&
            img.SaveImage(out, kJPEG).empty() && Decode(out.str(), kJPEG)) {
          ++ok[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 10);
}

}  // namespace
}  // namespace baselib::captcha
