#pragma once
// Writing a whole buffer to a file descriptor.
#include <string_view>

namespace baselib::common {

// Writes all of data to fd (a file, a pipe or a socket), retrying short
// writes and interruptions. A socket whose peer is gone gives false, never
// SIGPIPE. On false, errno tells why.
bool WriteAll(int fd, std::string_view data);

}  // namespace baselib::common
