#pragma once
// Whole-file copy.
#include <cstdint>
#include <string>

namespace baselib::common {

struct CopyResult {
  int64_t bytes = 0;  // bytes written to the destination
  std::string error;  // empty on success
};

// Copies source over destination (created 0644 when missing, emptied when
// present). On failure to open either, 0 bytes and the error.
CopyResult CopyFile(const std::string& source, const std::string& destination);

}  // namespace baselib::common
