/*
 * Builds one reply in memory, and formats cookies and guesses content types for it. The setters
 * change status and headers until Write or SendFile commits the reply; after that they do nothing,
 * while Write still appends. FinishHeaders fills in what is left and sets headers directly, past
 * that check.
 */
#include "baselib/http/response.h"

#include <unistd.h>

#include <cctype>

namespace baselib::http {

std::string FormatSetCookie(const CookieSpec& c) {
  std::string out = c.name + "=" + c.value;
  if (!c.path.empty()) out += "; Path=" + c.path;
  if (!c.domain.empty()) out += "; Domain=" + c.domain;
  if (!c.expires.empty()) out += "; Expires=" + c.expires;
  if (c.maxAge > 0) out += "; Max-Age=" + std::to_string(c.maxAge);
  if (c.maxAge < 0) out += "; Max-Age=0";
  if (c.httpOnly) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  if (!c.sameSite.empty()) out += "; SameSite=" + c.sameSite;
  return out;
}

void ResponseWriter::SetStatus(int status) {
  if (!committed_) status_ = status;
}

void ResponseWriter::SetHeader(std::string_view name, std::string_view value) {
  if (!committed_) headers_.Set(name, value);
}

void ResponseWriter::AddHeader(std::string_view name, std::string_view value) {
  if (!committed_) headers_.Add(name, value);
}

void ResponseWriter::DelHeader(std::string_view name) {
  if (!committed_) headers_.Del(name);
}

void ResponseWriter::SetCookie(const CookieSpec& cookie) { AddHeader("Set-Cookie", FormatSetCookie(cookie)); }

// An empty first write commits too, with text/plain as the type.
void ResponseWriter::Write(std::string_view text) {
  if (!committed_) {
    if (status_ == 0) status_ = 200;
    // The type is sniffed from the first bytes written.
    if (!headers_.Has("Content-Type")) headers_.Set("Content-Type", SniffContentType(text));
    committed_ = true;
  }
  body_.append(text);
}

// Runs when the last shared_ptr holder lets go; a negative descriptor is not closed.
FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

// Text written before is dropped. No type is sniffed for a file, so a Content-Type has to be set
// before this call.
void ResponseWriter::SendFile(std::shared_ptr<FileBody> file) {
  if (status_ == 0) status_ = 200;
  committed_ = true;
  body_.clear();
  file_ = std::move(file);
}

// Does not commit, so a handler can still add cookies or a body.
void ResponseWriter::Redirect(std::string_view location, int status) {
  SetHeader("Location", location);
  SetStatus(status);
}

void ResponseWriter::FinishHeaders() {
  if (status_ == 0) status_ = 200;
  if (!headers_.Has("Content-Type") && !body_.empty()) headers_.Set("Content-Type", SniffContentType(body_));
  committed_ = true;
}

std::string SniffContentType(std::string_view body) {
  // A body shorter than the magic gives a shorter substr and so does not match.
  auto starts = [&](std::string_view magic) { return body.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  size_t i = 0;
  while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
  if (i < body.size() && body[i] == '<') {
    // The character after "<" decides: "<p>" is HTML, "< 5" stays plain text.
    size_t j = i + 1;
    if (j < body.size() && (body[j] == '!' || body[j] == '/' || body[j] == '?' ||
                            std::isalpha(static_cast<unsigned char>(body[j])))) {
      return "text/html; charset=utf-8";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace baselib::http
