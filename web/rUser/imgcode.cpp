/*
 * Draws a captcha image and keeps its text in the session for a later check. The caller's map
 * names the session key, so each form can have its own captcha; without a name the image is sent
 * but nothing is stored. The picture is built in memory first, which lets a font or drawing error
 * still go out as plain text.
 */
#include <sstream>
#include <string>

#include "baselib/captcha/captcha.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_case.h"
#include "baselib/session/sessionclass.h"
#include "web/rUser/codes.h"

namespace rUser {
namespace {

constexpr int kMaxSide = 150;

// A side in pixels: the form value when it is a whole number above 0
// (capped), else the default.
int Side(const std::string& value, int fallback) {
  // Text that is no number falls back here, and "0" at the test below; "400" is cut to 150, which
  // bounds the drawing work per request.
  if (!baselib::common::IsNum(value)) return fallback;
  long long n = baselib::common::StringToInt64(value);
  if (n <= 0) return fallback;
  return n > kMaxSide ? kMaxSide : static_cast<int>(n);
}

}  // namespace

void Imgcode_Page(baselib::http::ResponseWriter& w, baselib::http::Request& r,
                  const std::map<std::string, std::string>& map) {
  auto it = map.find("sessionName");
  const std::string sessionName = it == map.end() ? std::string() : it->second;
  const int width = Side(r.FormValue("w"), 80);
  const int height = Side(r.FormValue("h"), 30);
  std::string err = baselib::captcha::ReadFonts("static/fonts", "imgcode.ttf");
  // Reading the fonts can succeed and still find none, which would leave DrawText nothing to draw
  // with.
  if (err.empty() && baselib::captcha::FontPaths().empty()) err = "no font ending in imgcode.ttf in static/fonts";
  if (!err.empty()) {
    w.Write(err + "\n");
    return;
  }
  auto background = baselib::captcha::RandLightColor();
  auto image = baselib::captcha::NewCaptchaImage(width, height, background.r, background.g, background.b, 255);
  image.DrawTextNoise(3);
  std::string text = baselib::captcha::RandText(4);
  err = image.DrawText(text);
  image.DrawBorder(122, 122, 122, 255);
  std::ostringstream out;
  if (err.empty()) err = image.SaveImage(out, baselib::captcha::kJPEG);
  if (!err.empty()) {
    w.Write(err + "\n");
    return;
  }
  // Stored before the body is written: the session may have to set its cookie.
  if (!sessionName.empty()) {
    // Lower case, because SignIn lowers the typed answer too: "aB3x" is stored as "ab3x".
    baselib::session::sessionclass::SetSession(w, r, sessionName, baselib::common::ToLowerSimple(text));
  }
  w.SetHeader("Content-Type", "image/jpeg");
  w.SetHeader("Cache-Control", "no-store");
  w.Write(out.str());
}

}  // namespace rUser
