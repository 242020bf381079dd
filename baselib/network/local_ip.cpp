/*
 * Lists the host's interface addresses through getifaddrs and converts them to the shared address
 * form. One function stops at the first usable IPv4 address, the other collects all IPv4 and IPv6
 * ones. The system's list has to be freed after the walk, so results are copied out of it first.
 */
#include "baselib/network/local_ip.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "baselib/common/log.h"
#include "baselib/network/ip_address.h"

namespace baselib::network {
namespace {

std::optional<IpAddress> FromSockaddr(const sockaddr* sa) {
  IpAddress a;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(a.bytes.data() + 12, &in->sin_addr, 4);
    // The other bytes are already zero, so this completes the ::ffff: prefix that range
    // comparisons expect.
    a.bytes[10] = a.bytes[11] = 0xff;
    a.v4 = true;
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::memcpy(a.bytes.data(), &in6->sin6_addr, 16);
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    a.v4 = std::memcmp(a.bytes.data(), kMapped, 12) == 0;
    return a;
  }
  // Interfaces also list entries of other families, such as link-level ones; callers skip them.
  return std::nullopt;
}

}  // namespace

std::string GetLocalIp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    baselib::common::Log("GetLocalIp Error: ", std::strerror(errno));
    return "localhost";
  }
  std::string found = "localhost";
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // Only interface addresses with their network mask count.
    if (!i->ifa_addr || !i->ifa_netmask) continue;
    auto a = FromSockaddr(i->ifa_addr);
    if (a && a->v4 && !a->IsLoopback()) {
      // The break keeps the first match; if none is found, "localhost" stands.
      found = a->Text();
      break;
    }
  }
  freeifaddrs(list);
  return found;
}

std::vector<IpAddress> GetInterfaceAddresses() {
  std::vector<IpAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    baselib::common::Log("GetInterfaceAddresses Error: ", std::strerror(errno));
    return out;
  }
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface may have no address at all, and FromSockaddr reads through the pointer
    // unchecked.
    if (!i->ifa_addr) continue;
    if (auto a = FromSockaddr(i->ifa_addr)) out.push_back(*a);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace baselib::network
