#pragma once
// Sections of the console and client-area theme files. A theme file holds
// named sections between "<!--s#name-->" and "<!--e#name-->"; pages cut one
// out, fill their own "{$zerdak_...}" placeholders and write it.
#include <string>

namespace ZD {

// The texts ReadTP answers in place of a section; they stand in the page
// where the section would be and are never cached.
inline constexpr const char* kTemplateNotFound = "Template file not found!";
inline constexpr const char* kTemplateReadError = "Template file not found,error:";
inline constexpr const char* kTemplateStartTagNotFound = "TP start tag not found!";
inline constexpr const char* kTemplateEndTagNotFound = "TP end tag not found!";

// Section `part` of template file `tp` of the active theme: the console
// theme (tp_path's backend) for "zerdak" and names beginning with "admin",
// the client-area theme (backend_c) for every other name. "{$zerdak_themePath}"
// becomes the theme directory and "{$K}" each variable K of the back-end
// theme's settings row. The filled section is cached under
// "is_tp_backend_<tp>_<part>" and served from there while tp_path's
// backend_cache is "1". "usermain" falls back to "main" when the file has
// no such section. When the theme setting cannot be read, the database's
// error stands in the page instead.
std::string ReadTP(const std::string& tp, const std::string& part);

// The theme directory of tp (with exactly one trailing "/", no leading one).
std::string ThemeDirectoryFor(const std::string& tp);

}  // namespace ZD
