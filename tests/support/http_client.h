#pragma once
// A small blocking HTTP/1.1 client for tests of the real server on
// 127.0.0.1: one request per connection (or raw bytes), with a time-out.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zdtest {

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  std::string host = "127.0.0.1";  // the Host header ("" sends none)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with Content-Length when not empty
};

// True for the headers by which a browser names a request's source:
// Sec-Fetch-Site, Origin and Referer (any case).
bool NamesSource(const std::string& headerName);

// Builds a call (designated initializers of HttpCall warn under -Wextra). A
// GET or HEAD names its source as a browser's page does (Sec-Fetch-Site:
// same-origin) unless headers name one; a test of a source-less request
// fills an HttpCall itself.
HttpCall Call(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers = {},
              std::string body = "", std::string host = "127.0.0.1");

struct HttpReply {
  std::string error;  // "" when a reply was read
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first value of a header (name compared without case), or "".
  std::string Header(const std::string& name) const;
  std::vector<std::string> Headers(const std::string& name) const;
};

HttpReply SendHttp(unsigned short port, const HttpCall& call,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Writes bytes, then reads until the server closes or the time-out; closed
// tells whether the server closed the connection.
std::string SendRaw(unsigned short port, const std::string& bytes, bool* closed,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

}  // namespace zdtest
