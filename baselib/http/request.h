#pragma once
// One HTTP request as every handler sees it. The server fills it from the
// wire (handlers never see the socket library's types); tests build it by hand.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "baselib/http/headers.h"

namespace baselib::http {

// Name -> values in arrival order. The first value counts.
using Values = std::map<std::string, std::vector<std::string>>;

struct UploadedFile {
  std::string field;        // form field name
  std::string fileName;     // as the client sent it (never trusted as a path)
  std::string contentType;  // as the client sent it
  std::string data;
};

struct Request {
  std::string method;      // "GET", "POST", ...
  std::string target;      // raw request target: "/a%20b?x=1"
  std::string path;        // decoded path: "/a b"
  std::string rawPath;     // undecoded path: "/a%20b"
  std::string rawQuery;    // "x=1"
  std::string host;        // the Host header as sent, port included
  std::string remoteAddr;  // peer "ip:port" ("[::1]:port" for IPv6)
  std::string proto = "HTTP/1.1";
  Headers headers;
  std::map<std::string, std::string> cookies;  // first value of each name
  std::string body;        // raw body (already bounded by the server)

  Values query;     // from rawQuery
  Values postForm;  // from an url-encoded or multipart body
  std::vector<UploadedFile> files;
  std::string formError;  // why the body's form could not be read whole ("" when it could)
  std::map<std::string, std::string> vars;  // route template variables

  // The first value of name: the body's value wins over the query's.
  std::string FormValue(std::string_view name) const;
  // The first value of name from the body only.
  std::string PostFormValue(std::string_view name) const;
  // The first value of name from the query only.
  std::string QueryValue(std::string_view name) const;
  bool HasFormValue(std::string_view name) const;
  std::string Header(std::string_view name) const { return headers.Get(name); }
  std::string Cookie(std::string_view name) const;
  bool HasCookie(std::string_view name) const;
  // Every form name with its first value (body over query).
  std::map<std::string, std::string> FormMap() const;
};

}  // namespace baselib::http
