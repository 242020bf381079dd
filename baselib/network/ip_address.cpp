/*
 * Parses addresses and ranges into one 16-byte form and compares them there. IPv4 sits in the last
 * four bytes behind the mapped prefix, with v4 set, so a single prefix comparison serves both
 * families. Lists are split and each entry is parsed as a range; membership tests then walk the
 * resulting vector.
 */
#include "baselib/network/ip_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "baselib/common/text_basics.h"

namespace baselib::network {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool HasMappedPrefix(const std::array<uint8_t, 16>& b) {
  return std::memcmp(b.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0;
}

}  // namespace

std::string IpAddress::Text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (v4) {
    inet_ntop(AF_INET, bytes.data() + 12, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  }
  return buf;
}

bool IpAddress::IsLoopback() const {
  if (v4) return bytes[12] == 127;
  static constexpr std::array<uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kLoopback6;
}

std::optional<IpAddress> ParseIp(std::string_view text) {
  // INET6_ADDRSTRLEN counts the closing NUL, so text of that length or more cannot be an address.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string s(text);
  IpAddress a;
  if (s.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, s.c_str(), a.bytes.data() + 12) != 1) return std::nullopt;
    std::memcpy(a.bytes.data(), kMappedPrefix.data(), kMappedPrefix.size());
    a.v4 = true;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
  a.v4 = HasMappedPrefix(a.bytes);
  return a;
}

bool IpRange::Contains(const IpAddress& a) const {
  // Keeps the families apart: without it "::/0", with no bits to compare, would also hold every
  // IPv4 address.
  if (a.v4 != base.v4) return false;
  int full = prefixBits / 8;
  if (std::memcmp(a.bytes.data(), base.bytes.data(), static_cast<size_t>(full)) != 0) return false;
  int rest = prefixBits % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a.bytes[full] & mask) == (base.bytes[full] & mask);
}

std::optional<IpRange> ParseIpRange(std::string_view text) {
  size_t slash = text.find('/');
  auto base = ParseIp(text.substr(0, slash));
  if (!base) return std::nullopt;
  // 128 is right for a bare IPv4 address too, as the prefix counts on the 16-byte form.
  IpRange r{*base, 128};
  if (slash == std::string_view::npos) return r;
  std::string_view bits = text.substr(slash + 1);
  int n = -1;
  auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
  int max = base->v4 ? 32 : 128;
  // The end check refuses trailing text such as "/8x"; "/" alone and "/33" on IPv4 fail as well.
  if (bits.empty() || ec != std::errc() || end != bits.data() + bits.size() || n < 0 || n > max) {
    return std::nullopt;
  }
  r.prefixBits = base->v4 ? 96 + n : n;
  return r;
}

std::vector<IpRange> ParseIpRangeList(std::string_view list, std::string* badEntries) {
  std::vector<IpRange> ranges;
  std::string bad;
  for (const std::string& entry : baselib::common::SplitTrimmed(list, ',', baselib::common::kSpaceAndTab)) {
    if (entry.empty()) continue;
    if (auto r = ParseIpRange(entry)) {
      ranges.push_back(*r);
    } else {
      if (!bad.empty()) bad += ",";
      bad += entry;
    }
  }
  if (badEntries) *badEntries = bad;
  return ranges;
}

bool AnyRangeHolds(const std::vector<IpRange>& ranges, const IpAddress& a) {
  for (const IpRange& r : ranges) {
    if (r.Contains(a)) return true;
  }
  return false;
}

std::string PeerHost(std::string_view remoteAddr) {
  // "[::1]:8080" gives "::1"; an opening bracket that is never closed returns the text unchanged.
  if (!remoteAddr.empty() && remoteAddr.front() == '[') {
    size_t close = remoteAddr.find(']');
    if (close != std::string_view::npos) return std::string(remoteAddr.substr(1, close - 1));
    return std::string(remoteAddr);
  }
  size_t colon = remoteAddr.rfind(':');
  // More than one colon without brackets: a bare IPv6 address.
  if (colon == std::string_view::npos || remoteAddr.find(':') != colon) return std::string(remoteAddr);
  return std::string(remoteAddr.substr(0, colon));
}

}  // namespace baselib::network
