/*
 * Derives the parsed parts of a Request from its raw ones. FillRequestTarget splits the target
 * into path and query, and must run before FillRequestForm, which decodes rawQuery and then, for
 * methods that carry a form, the body. FillRequestCookies needs just the headers.
 */
#include "baselib/http/request_fill.h"

#include "baselib/http/cookie_header.h"
#include "baselib/http/header_params.h"

namespace baselib::http {
namespace {

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

bool FillRequestTarget(Request& req) {
  std::string_view target = req.target;
  if (StartsWithIgnoreCase(target, "http://") || StartsWithIgnoreCase(target, "https://")) {
    target.remove_prefix(target.find("//") + 2);
    size_t end = target.find_first_of("/?");
    std::string_view authority = target.substr(0, end);
    // A user part before "@" is refused, so it never ends up in the host.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    // The authority of an absolute target replaces the host set earlier.
    req.host = std::string(authority);
    target = end == std::string_view::npos ? std::string_view("/") : target.substr(end);
    if (target.front() == '?') {
      req.rawPath = "/";
      req.rawQuery = std::string(target.substr(1));
      req.path = "/";
      return true;
    }
  }
  if (target.empty() || target.front() != '/') return false;
  size_t q = target.find('?');
  req.rawPath = std::string(target.substr(0, q));
  req.rawQuery = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  // Decoding follows the split at "?", so an encoded "%3F" stays in the path and does not begin a
  // query.
  auto path = PercentDecode(req.rawPath, false);
  if (!path) return false;
  req.path = std::move(*path);
  return true;
}

void FillRequestCookies(Request& req) {
  // All Cookie headers feed one map, so the first value of a name wins across them, while the
  // cookie limit applies to each header separately.
  for (const std::string& h : req.headers.Values("Cookie")) ParseCookieHeader(h, req.cookies);
}

void FillRequestForm(Request& req, const BodyFormLimits& limits) {
  req.query.clear();
  DecodeUrlEncoded(req.rawQuery, req.query, limits.urlEncoded);
  // For other methods the body is left unparsed and just the query is filled.
  if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH") return;
  std::string contentType = req.headers.Get("Content-Type");
  HeaderValue type = ParseHeaderParams(contentType);
  if (type.value == "application/x-www-form-urlencoded") {
    DecodeUrlEncoded(req.body, req.postForm, limits.urlEncoded);
  } else if (type.value == "multipart/form-data") {
    std::string boundary = MultipartBoundary(contentType);
    if (boundary.empty()) {
      req.formError = "multipart: missing or invalid boundary";
      return;
    }
    // An error text does not mean empty results: parts read before it remain in postForm and
    // files.
    req.formError = ParseMultipart(req.body, boundary, req.postForm, req.files, limits.multipart);
  }
}

}  // namespace baselib::http
