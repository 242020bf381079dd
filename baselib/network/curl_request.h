#pragma once
// One outgoing libcurl transfer with what every request of this system
// shares: no signals, our user agent, certificates always verified (against
// the configured CA file when one is set), http and https only, a time
// limit, and redirects only under the rule the caller picks. Requests to
// plain http on loopback reuse the connection of an earlier one.
#include <curl/curl.h>

#include <functional>
#include <string>
#include <string_view>

namespace baselib::network {

inline constexpr const char* kUserAgent = "Zerdak Platform/1.0";

// What the helpers need to know of a URL before sending anything.
struct UrlTarget {
  std::string scheme;      // lower case
  std::string host;        // without IPv6 brackets
  bool loopback = false;   // the host is a literal loopback address
  std::string error;       // set when the URL does not parse
};
UrlTarget InspectUrl(const std::string& url);

class CurlRequest {
 public:
  explicit CurlRequest(const std::string& url);
  ~CurlRequest();
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  CURL* handle() { return h_; }
  void AddHeader(const std::string& line);
  // Total time for the whole exchange; connecting gets at most 10 s of it.
  void SetTimeLimit(int seconds);
  // Follows up to 5 redirects, to https only or also to plain http.
  void FollowRedirects(bool plainHttpToo);
  // Receives the body in pieces; returning false aborts the transfer.
  // Without a sink the body is collected in body().
  void SetSink(std::function<bool(std::string_view)> sink) { sink_ = std::move(sink); }

  // Runs the transfer; "" on success, else the error text.
  std::string Perform();

  // The libcurl result of the last Perform.
  CURLcode code() const { return code_; }
  long Status() const;
  // The final reply's status code and reason, as "404 Not Found".
  const std::string& StatusText() const { return statusText_; }
  std::string& body() { return body_; }

 private:
  static size_t OnBody(char* data, size_t size, size_t n, void* self);
  static size_t OnHeader(char* data, size_t size, size_t n, void* self);

  CURL* h_ = nullptr;
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
  std::function<bool(std::string_view)> sink_;
  std::string body_;
  std::string statusText_;
  CURLcode code_ = CURLE_OK;
  bool pooled_ = false;  // plain http to loopback: the handle (and its connection) is reused
};

}  // namespace baselib::network
