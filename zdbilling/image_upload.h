#pragma once
// The image upload (UploadPage, declared in process.h) and its pieces that
// stand apart from HTTP: the month folder and the exclusive creation of the
// file (what an image really is: ZD::ImageKindOf).
#include <string>
#include <string_view>

namespace zdbilling {

inline constexpr size_t kUploadMaxBytes = 1024000;
inline constexpr const char* kUploadRoot = "static/images/upload/";

// Makes dir and every missing parent (0755). A folder made at the same time
// by another request counts as made. Returns "" or the error text.
std::string MakeFolders(const std::string& dir);

// Writes data to a new file dir + "/" + name + ext, created exclusively
// (0644); when that name is taken, a random suffix is added to name. A
// failed write removes the file. Returns "" and sets *storedName (the name
// without extension), or the error text (prefixed by what failed).
std::string StoreNewFile(const std::string& dir, const std::string& name, const std::string& ext,
                         std::string_view data, std::string* storedName);

}  // namespace zdbilling
