/*
 * Builds form-encoded text and sends it as a POST body or as a URL query. Both public calls end in
 * one exchange function, which checks the URL and Host header, sets up the transfer, collects the
 * reply in memory up to a cap and turns the outcome into either an error text or a body with its
 * status.
 */
#include "baselib/network/http_client.h"

#include "baselib/network/curl_request.h"

namespace baselib::network {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Sends one request under the shared rules. Redirects go to https only,
// unless the request itself went over plain http to this host (a local
// service or a test's fake), which may also redirect to plain http.
HttpResult Exchange(const std::string& url, int timeoutSeconds, bool post, const std::string& body,
                    std::string_view hostHeader = {}) {
  UrlTarget target = InspectUrl(url);
  if (!target.error.empty()) return {"", target.error};
  // A line break in the value would end the Host line and start a further header.
  if (hostHeader.find_first_of("\r\n") != std::string_view::npos) return {"", "invalid Host header"};
  CurlRequest req(url);
  req.AddHeader("Accept: */*");
  if (!hostHeader.empty()) req.AddHeader("Host: " + std::string(hostHeader));
  if (post) {
    req.AddHeader("Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(req.handle(), CURLOPT_POST, 1L);
    curl_easy_setopt(req.handle(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl keeps only the pointer, so body must outlive Perform. The size set above makes it
    // send exactly that many bytes instead of stopping at a NUL.
    curl_easy_setopt(req.handle(), CURLOPT_POSTFIELDS, body.c_str());
  } else {
    curl_easy_setopt(req.handle(), CURLOPT_HTTPGET, 1L);
  }
  req.SetTimeLimit(timeoutSeconds > 0 ? timeoutSeconds : DefaultRequestSeconds());
  req.FollowRedirects(target.scheme == "http" && target.loopback);
  // Refused on the announced length at once, or when the bytes pass the cap.
  const int64_t cap = ReplyMaxBytes();
  curl_easy_setopt(req.handle(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  std::string reply;
  bool tooLarge = false;
  req.SetSink([&](std::string_view piece) {
    // Tested before appending, so reply never grows beyond the cap: with a cap of 100 and 90 bytes
    // held, a piece of 10 is taken and one of 11 aborts the transfer.
    if (static_cast<int64_t>(reply.size() + piece.size()) > cap) {
      tooLarge = true;
      return false;
    }
    reply.append(piece);
    return true;
  });
  std::string err = req.Perform();
  // Comes before the general error, which would describe the abort by the sink only as a failed
  // write.
  if (tooLarge || req.code() == CURLE_FILESIZE_EXCEEDED) {
    return {"", "the reply is larger than " + std::to_string(cap) + " bytes"};
  }
  if (!err.empty()) return {"", err};
  // An HTTP error status is not an error here: a 404 comes back with its body, an empty error and
  // status 404, and the caller has to look at status.
  return {std::move(reply), "", req.Status()};
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up give table indexes 0 to 15 below: 0xE9 becomes "%E9".
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string EncodeForm(const FormFields& fields) {
  std::string out;
  // The map yields the fields sorted by name, so the output order does not depend on how they were
  // inserted.
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(name);
    out.push_back('=');
    out += QueryEscape(value);
  }
  return out;
}

HttpResult ModulePostData(const std::string& url, const FormFields& fields, int timeoutSeconds,
                          std::string_view hostHeader) {
  return Exchange(url, timeoutSeconds, true, EncodeForm(fields), hostHeader);
}

HttpResult ModuleGetData(const std::string& url, const FormFields& fields, int timeoutSeconds) {
  std::string full = url;
  if (!fields.empty()) {
    // With the field a=1, "/x" becomes "/x?a=1" and "/x?b=2" becomes "/x?b=2&a=1". Without fields
    // the URL stays untouched.
    full.push_back(url.find('?') == std::string::npos ? '?' : '&');
    full += EncodeForm(fields);
  }
  return Exchange(full, timeoutSeconds, false, "");
}

}  // namespace baselib::network
