#pragma once
// Small file and directory helpers: upload kinds, installed modules, the
// program's folder, existence checks and whole-file reads.
#include <string>
#include <string_view>

namespace ZD {

struct TextResult {
  std::string text;
  std::string error;  // empty on success
};

// For an upload kind (btheme, ftheme, btheme_c, js_plugin, attachment,
// get_temp_dir): field "exts" gives the allowed extensions, "prefix" the
// target folder below the working directory; empty for anything else.
std::string GetUploadConfig(const std::string& kind, const std::string& field);
// The extension of a sent file name, lower-cased: from the last "." to the
// end when no "/" follows it; "" otherwise.
std::string UploadExtension(const std::string& fileName);
// "png", "jpeg", "gif" or "webp" when data begins as that format does; "".
// An upload's name proves nothing: its bytes decide what it is.
std::string ImageKindOf(std::string_view data);
// The entries of "static/modules/" + kind (files and folders), in name
// order, joined with ","; empty when the folder cannot be read.
std::string GetModulsName(const std::string& kind);
// The absolute folder of the program file, with every "\" turned into "/".
TextResult GetCurrentDirectory();
// False only when the file system says nothing is at path.
bool CheckFileIsExist(const std::string& path);
// The whole file as text.
TextResult OpenFile(const std::string& path);

}  // namespace ZD
