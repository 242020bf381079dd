#pragma once
// The front-site template engine: renders a file of the active front theme,
// replacing its tags (<!--zerdak_template type="..." name="..."-->) in five
// passes: file, request, variable, database, define.
#include <functional>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "web/ZD/program_version.h"

namespace tpEngine {

inline constexpr const char* kTemplateNotFound = "Template file not found!";
inline constexpr const char* kVariableNotFound = "Variable is not found!";
inline constexpr const char* kIncludeTooDeep = "Template file include too deep!";
inline constexpr const char* kVersion = ZD::kProgramVersion;
// How deep file tags may include each other before the include is refused.
inline constexpr int kMaxIncludeDepth = 8;

struct RenderResult {
  std::string text;
  // The page file was missing: the text is the theme's "404.html" (or
  // kTemplateNotFound), or the file could not be read.
  bool notFound = false;
};

// Renders the theme file `page` (relative to the theme directory) for this
// request. Never fails: problems become the returned text.
std::string TemplateParser(const std::string& page, baselib::http::ResponseWriter& w, baselib::http::Request& r);
// The same, telling whether the page itself was found.
RenderResult RenderPage(const std::string& page, baselib::http::ResponseWriter& w, baselib::http::Request& r);

// The active front theme's directory from setting tp_path ("frontend"),
// ending in "/"; empty when the setting names no directory.
std::string ThemeDirectory();

// The variable user_data shows the data of the signed-in user as the AJAX
// data endpoints give it; the program registers that source at start-up.
using UserDataSource =
    std::function<std::string(baselib::http::ResponseWriter&, baselib::http::Request&, const std::string& userId)>;
void SetUserDataSource(UserDataSource source);

}  // namespace tpEngine
