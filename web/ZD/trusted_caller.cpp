#include "web/ZD/trusted_caller.h"

#include <ifaddrs.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <sstream>

#include "baselib/network/ip_address.h"
#include "web/ZD/app_conf.h"

namespace ZD {
namespace {

bool IsOwnAddress(const baselib::network::IpAddress& peer) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    std::string text;
    char buf[64] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    auto own = baselib::network::ParseIp(buf);
    found = own && own->bytes == peer.bytes;
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

bool IsTrustedCaller(const baselib::http::Request& r) {
  auto peer = baselib::network::ParseIp(baselib::network::PeerHost(r.remoteAddr));
  if (!peer) return false;
  if (peer->IsLoopback() || IsOwnAddress(*peer)) return true;
  std::stringstream list(GetTrustedCallers());
  std::string entry;
  while (std::getline(list, entry, ',')) {
    size_t b = entry.find_first_not_of(" \t"), e = entry.find_last_not_of(" \t");
    if (b == std::string::npos) continue;
    auto range = baselib::network::ParseIpRange(entry.substr(b, e - b + 1));
    if (range && range->Contains(*peer)) return true;
  }
  return false;
}

}  // namespace ZD
