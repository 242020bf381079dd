#include "baselib/network/curl_request.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "baselib/common/text_case.h"
#include "baselib/network/http_settings.h"
#include "baselib/network/ip_address.h"

namespace baselib::network {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string UrlPart(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

constexpr int kConnectSeconds = 10;
constexpr long kMaxRedirects = 5;

// Handles of finished requests to plain http on loopback (this server's own
// listener, called by the module bridge and by modules calling back), kept
// with the connection each leaves open, so that the next such request
// reuses it instead of connecting anew. A handle serves one request at a
// time; its options are reset before reuse, its open connections are not.
class LoopbackHandles {
 public:
  CURL* Take() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void Give(CURL* h) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (idle_.size() < kKept) {
        idle_.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

 private:
  static constexpr size_t kKept = 64;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

LoopbackHandles& Loopback() {
  // Never destroyed: requests may still finish while the process exits.
  static auto* handles = new LoopbackHandles();
  return *handles;
}

bool IsPlainLoopback(const std::string& url) {
  UrlTarget t = InspectUrl(url);
  return t.error.empty() && t.scheme == "http" && t.loopback;
}

}  // namespace

UrlTarget InspectUrl(const std::string& url) {
  UrlTarget t;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  CURLUcode rc = u ? curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
  if (rc != CURLUE_OK) {
    t.error = std::string("invalid URL: ") + curl_url_strerror(rc);
    return t;
  }
  t.scheme = baselib::common::AsciiLower(UrlPart(u.get(), CURLUPART_SCHEME));
  t.host = UrlPart(u.get(), CURLUPART_HOST);
  if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
  auto ip = ParseIp(t.host);
  t.loopback = ip && ip->IsLoopback();
  if (t.scheme != "http" && t.scheme != "https") t.error = "unsupported URL scheme: " + t.scheme;
  return t;
}

CurlRequest::CurlRequest(const std::string& url) {
  InitHttpClient();
  pooled_ = IsPlainLoopback(url);
  h_ = pooled_ ? Loopback().Take() : curl_easy_init();
  if (!h_) return;
  curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(h_, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h_, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca = CaFile();
  if (!ca.empty()) {
    // Only the configured authorities, not the system's directory as well.
    curl_easy_setopt(h_, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h_, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &CurlRequest::OnBody);
  curl_easy_setopt(h_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader);
  curl_easy_setopt(h_, CURLOPT_HEADERDATA, this);
  // Some servers stall on "Expect: 100-continue"; send bodies at once.
  AddHeader("Expect:");
}

CurlRequest::~CurlRequest() {
  if (h_) {
    // A transfer that failed may have left its connection in any state:
    // such a handle is not kept.
    if (pooled_ && code_ == CURLE_OK) {
      Loopback().Give(h_);
    } else {
      curl_easy_cleanup(h_);
    }
  }
  curl_slist_free_all(headers_);
}

void CurlRequest::AddHeader(const std::string& line) {
  if (curl_slist* grown = curl_slist_append(headers_, line.c_str())) headers_ = grown;
}

void CurlRequest::SetTimeLimit(int seconds) {
  if (!h_) return;
  curl_easy_setopt(h_, CURLOPT_TIMEOUT, static_cast<long>(seconds));
  curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(std::min(seconds, kConnectSeconds)));
}

void CurlRequest::FollowRedirects(bool plainHttpToo) {
  if (!h_) return;
  curl_easy_setopt(h_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h_, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h_, CURLOPT_REDIR_PROTOCOLS_STR, plainHttpToo ? "http,https" : "https");
}

std::string CurlRequest::Perform() {
  if (!h_) {
    code_ = CURLE_FAILED_INIT;
    return "cannot create an HTTP client";
  }
  curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
  errbuf_[0] = '\0';
  code_ = curl_easy_perform(h_);
  if (code_ == CURLE_OK) return "";
  long status = Status();
  if (code_ == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status < 400) {
    return "redirect refused: only https addresses may be followed";
  }
  return errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(code_));
}

long CurlRequest::Status() const {
  long code = 0;
  if (h_) curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

size_t CurlRequest::OnBody(char* data, size_t size, size_t n, void* self) {
  auto* req = static_cast<CurlRequest*>(self);
  std::string_view piece(data, size * n);
  if (req->sink_) return req->sink_(piece) ? piece.size() : 0;
  req->body_.append(piece);
  return piece.size();
}

size_t CurlRequest::OnHeader(char* data, size_t size, size_t n, void* self) {
  auto* req = static_cast<CurlRequest*>(self);
  std::string_view line(data, size * n);
  // Every reply (a redirect's too) starts with its status line; keep the
  // last one without the protocol word and the line end.
  if (line.substr(0, 5) == "HTTP/") {
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
    req->statusText_.assign(rest);
  }
  return line.size();
}

}  // namespace baselib::network
