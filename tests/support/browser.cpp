/*
 * Helpers around a browser run: they check that Chromium and the scripts it needs are present, put
 * the themes in place, shape cookies for Playwright and pick the JSON result out of a program's
 * output.
 */
#include "tests/support/browser.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/test_env.h"

namespace zdtest {

namespace fs = std::filesystem;

bool BrowserAvailable() {
  return fs::exists("/usr/bin/chromium") && fs::exists(SourceDir() + "/tests/browser/node_modules/playwright-core") &&
         fs::exists(SourceDir() + "/static/js/jquery.min.js");
}

void CopyThemes() {
  for (const char* dir : {"templates", "static"}) {
    // The destination is relative, so the files land under the current working directory;
    // overwriting lets a repeated call succeed.
    fs::copy(SourceDir() + "/" + dir, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
}

nlohmann::json PlaywrightCookies(const std::map<std::string, std::string>& cookies) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, value] : cookies) {
    list.push_back({{"name", name}, {"value", value}, {"domain", "127.0.0.1"}, {"path", "/"}});
  }
  return list;
}

nlohmann::json LastJsonLine(const std::string& output) {
  // The last line that starts an object: a nested object's "{\"" inside
  // that line is not a start.
  size_t line = output.rfind("\n{\"");
  if (line != std::string::npos) {
    ++line;
  } else if (output.rfind("{\"", 0) == 0) {
    line = 0;
  } else {
    return {};
  }
  // Parsing runs to the end of the output, so other text after the object gives a discarded value,
  // not an exception.
  return nlohmann::json::parse(output.substr(line), nullptr, false);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zdtest
