#pragma once
// IP addresses and ranges as the client-address check and the download
// rules compare them. An IPv4 address mapped into IPv6 ("::ffff:a.b.c.d")
// is the IPv4 address: a dual-stack listener reports IPv4 peers that way.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace baselib::network {

struct IpAddress {
  bool v4 = false;                  // true: the last 4 bytes hold the IPv4 address
  std::array<uint8_t, 16> bytes{};  // IPv6 form (IPv4 as ::ffff:a.b.c.d)

  // Dotted-decimal for IPv4 (mapped ones too), RFC 5952 text for IPv6.
  std::string Text() const;
  bool IsLoopback() const;  // 127.0.0.0/8 or ::1
};

// A plain IPv4 or IPv6 address (no brackets, port or zone); nullopt otherwise.
std::optional<IpAddress> ParseIp(std::string_view text);

// An address with a prefix length ("10.0.0.0/8", "2001:db8::/32"); a bare
// address is a range of one.
struct IpRange {
  IpAddress base;
  int prefixBits = 0;  // counted on the IPv6 form: an IPv4 /8 is 96 + 8

  bool Contains(const IpAddress& a) const;
};

std::optional<IpRange> ParseIpRange(std::string_view text);

// A comma-separated list of addresses and ranges ("10.0.0.5, 10.1.0.0/16"),
// the form of every address list in the configuration. Blanks around entries
// and empty entries are skipped; entries that are neither an address nor a
// range are left out and listed in *badEntries (comma-separated) when given.
std::vector<IpRange> ParseIpRangeList(std::string_view list, std::string* badEntries = nullptr);
// True when a range of the list holds a.
bool AnyRangeHolds(const std::vector<IpRange>& ranges, const IpAddress& a);

// The host part of a peer address "ip:port", "[v6]:port" or a bare address.
std::string PeerHost(std::string_view remoteAddr);

}  // namespace baselib::network
