#pragma once
// The reply a handler writes. Headers may change until the first body
// write; the first write commits status 200 unless one was set. The server
// sends it after the handler returns; a reply without a Content-Type gets
// one sniffed from its first bytes (SniffContentType).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "baselib/http/headers.h"

namespace baselib::http {

struct CookieSpec {
  std::string name;
  std::string value;
  std::string path = "/";
  std::string domain;
  long maxAge = 0;          // >0: Max-Age; <0: delete now (Max-Age=0); 0: session cookie
  std::string expires;      // an HTTP date, written when not empty
  bool httpOnly = true;
  bool secure = false;
  std::string sameSite;     // "Lax", "Strict", "None" or "" (not written)
};

// The Set-Cookie header value of a cookie.
std::string FormatSetCookie(const CookieSpec& cookie);

// A body taken from an open file while it is sent, so that a large static
// file is never loaded whole. Owns the descriptor.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd() const { return fd_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t length() const { return length_; }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

class ResponseWriter {
 public:
  // Sets the status; ignored once the reply is committed.
  void SetStatus(int status);
  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
  void DelHeader(std::string_view name);
  std::string GetHeader(std::string_view name) const { return headers_.Get(name); }
  // Adds a Set-Cookie header (several may be set).
  void SetCookie(const CookieSpec& cookie);
  // Appends to the body; the first write commits status and headers.
  void Write(std::string_view text);
  // Sends the file part as the whole body (in place of Write); commits.
  void SendFile(std::shared_ptr<FileBody> file);
  const std::shared_ptr<FileBody>& file() const { return file_; }
  // A redirect (302 unless another 3xx is given) to location.
  void Redirect(std::string_view location, int status = 302);

  bool committed() const { return committed_; }
  int status() const { return status_ == 0 ? 200 : status_; }
  const Headers& headers() const { return headers_; }
  const std::string& body() const { return body_; }
  // For the server: the body is handed over (moved out).
  std::string TakeBody() { return std::move(body_); }
  // For the server: fills Content-Type when the handler set none.
  void FinishHeaders();

 private:
  int status_ = 0;
  bool committed_ = false;
  Headers headers_;
  std::string body_;
  std::shared_ptr<FileBody> file_;
};

// "text/html; charset=utf-8" for an HTML tag, image types by magic bytes,
// else "text/plain; charset=utf-8".
std::string SniffContentType(std::string_view body);

}  // namespace baselib::http
