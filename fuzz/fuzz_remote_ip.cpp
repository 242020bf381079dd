// The client address behind proxies: the first line is the peer address, the
// second the trusted proxy list, every further line a "Name: value" header.
#include <string>

#include "baselib/http/request.h"
#include "baselib/network/remote_ip.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = zdfuzz::AsText(data, size);
  baselib::http::Request r;
  r.remoteAddr = std::string(zdfuzz::TakeLine(rest));
  std::string_view proxyList = zdfuzz::TakeLine(rest);
  while (!rest.empty()) {
    std::string_view line = zdfuzz::TakeLine(rest);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers.Add(line.substr(0, colon), value);
  }
  std::string bad;
  auto proxies = baselib::network::TrustedProxies::Parse(proxyList, &bad);
  (void)baselib::network::RemoteIpWith(r, proxies);
  (void)baselib::network::RemoteIpWith(r, baselib::network::TrustedProxies());
  (void)baselib::network::TrustDecisionAddressWith(r, proxies);
  return 0;
}
