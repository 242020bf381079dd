/*
 * Checks the form of a Host value by character class and length, without resolving or fully
 * parsing addresses. Bracketed literals and plain names take separate branches, and both hand the
 * port to IsPort.
 */
#include "baselib/http/host_header.h"

namespace baselib::http {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

bool IsHexOrColon(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool IsPort(std::string_view port) {
  // The length cap also keeps value at 99999 or less, so the sum cannot overflow.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

bool IsHostHeader(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  bool hasPort = false;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    // The shortest literal accepted is "[::]", whose bracket closes at index 3.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : text.substr(1, close - 1)) {
      if (!IsHexOrColon(c)) return false;
    }
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      hasPort = true;
      port = rest.substr(1);
    }
    return !hasPort || IsPort(port);
  }
  // The first colon splits the text, so an unbracketed "::1" fails on its empty host and "1::2" on
  // the port ":2". A bare trailing colon fails too, as IsPort refuses an empty port.
  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    hasPort = true;
  }
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    if (!IsNameChar(c)) return false;
  }
  return !hasPort || IsPort(port);
}

}  // namespace baselib::http
