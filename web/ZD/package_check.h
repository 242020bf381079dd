#pragma once
// Checks of a downloaded .tar.gz before anything unpacks it.
#include <string>
#include <vector>

namespace ZD {

struct PackageRules {
  // Member paths must lie in one of these folders or be one of these files,
  // matched by whole path components (e.g. "bin/Alipay",
  // "static/modules/payment/Alipay/"); folder entries leading to one of
  // them are admitted as well. Empty allows any relative path.
  std::vector<std::string> allowedPrefixes;
  // Lower-case hex SHA-256 the market gave for the package; empty = none given.
  std::string sha256;
};

// "" when the archive is a gzip tar whose members are plain files or
// folders with relative paths, no ".." and no backslash, inside the allowed
// folders, and whose digest matches; otherwise the reason.
std::string CheckPackageArchive(const std::string& path, const PackageRules& rules);

// Lower-case hex SHA-256 of a file, "" when it cannot be read.
std::string FileSha256(const std::string& path);

}  // namespace ZD
