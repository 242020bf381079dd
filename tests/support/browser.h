#pragma once
// What the tests that drive headless Chromium share (the flows themselves
// are node scripts under tests/browser, run with run_program.h): whether the
// browser is installed, the default themes in the working directory, login
// cookies in playwright's form, and the JSON line a flow prints last.
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace zdtest {

// Why a browser test skips when BrowserAvailable() is false.
inline constexpr const char* kBrowserMissing =
    "chromium, playwright-core or jQuery missing: run scripts/browser-deps.sh and scripts/assets.sh";

// Chromium, playwright-core and the themes' jQuery are all present.
bool BrowserAvailable();

// Copies the default themes and the static assets (the captcha font among
// them) from the checkout into the working directory, where the server
// looks for them.
void CopyThemes();

// Cookies (name -> value) as playwright's addCookies takes them, for 127.0.0.1.
nlohmann::json PlaywrightCookies(const std::map<std::string, std::string>& cookies);

// The last JSON object a flow printed (a line starting with {"); null when
// there is none.
nlohmann::json LastJsonLine(const std::string& output);

// The whole file at path; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace zdtest
