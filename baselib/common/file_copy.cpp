/*
 * Copies a file in chunks of up to 64 KiB through a stack buffer and reports the first step that
 * fails. The source is opened before the destination, so a missing source leaves an existing
 * destination untouched. A read or write error ends the loop, and the part already written stays
 * on disk.
 */
#include "baselib/common/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "baselib/common/write_all.h"

namespace baselib::common {
namespace {

std::string Failure(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

CopyResult CopyFile(const std::string& source, const std::string& destination) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {0, Failure("open", source)};
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    // The error text is built before close(in), because Failure reads errno and close may change
    // it.
    CopyResult r{0, Failure("open", destination)};
    ::close(in);
    return r;
  }
  CopyResult result;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = Failure("read", source);
      break;
    }
    if (!WriteAll(out, std::string_view(buf, static_cast<size_t>(n)))) {
      result.error = Failure("write", destination);
      break;
    }
    result.bytes += n;
  }
  // A failed close can lose buffered data (e.g. on a network file system).
  if (::close(out) != 0 && result.error.empty()) result.error = Failure("close", destination);
  ::close(in);
  return result;
}

}  // namespace baselib::common
