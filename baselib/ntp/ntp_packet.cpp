/*
 * Holds the 48-byte NTP message in one byte array and translates between its fields and C++ types.
 * The getters decode from that array on each call, so a successful read changes what they return
 * and nothing is cached. NewNtpPacket builds a request; ReadFrom later overwrites the same object
 * with the reply. Timestamps pass through Word and binaryToTime, the two root fields through
 * FixedPoint.
 */
#include "baselib/ntp/ntp_packet.h"

#include "baselib/ntp/udp_connection.h"

namespace baselib::ntp {
namespace {

// Seconds from the NTP epoch (1900) to the Unix epoch (1970).
constexpr int64_t kNtpToUnix = 2208988800LL;
constexpr int64_t kNanosPerSecond = 1000000000LL;

// 2^e seconds for a signed exponent byte, by integer shifts.
Duration PowerOfTwoSeconds(uint8_t raw) {
  // The byte is two's complement: 0xFA is -6 and gives 1000000000 >> 6 = 15625000 ns. Shifting a
  // 64-bit value by 64 or more is undefined, so such exponents give zero.
  int e = static_cast<int8_t>(raw);
  uint64_t second = kNanosPerSecond;
  if (e == 0) return Duration(kNanosPerSecond);
  if (e > 0) return Duration(e >= 64 ? 0 : static_cast<int64_t>(second << e));
  return Duration(-e >= 64 ? 0 : static_cast<int64_t>(second >> -e));
}

// Only the whole part carries a sign; the fraction is added to it. Seconds -1 with fraction 0x8000
// gives -1000000000 + 500000000 = -500000000 ns.
Duration FixedPoint(int64_t seconds, uint16_t fraction) {
  return Duration(seconds * kNanosPerSecond + static_cast<int64_t>(fraction) * kNanosPerSecond / 65536);
}

}  // namespace

void ntpPacket::SetLeap(uint8_t value) { bytes_[0] |= static_cast<uint8_t>(value << 6); }
void ntpPacket::SetVersion(uint8_t value) { bytes_[0] |= static_cast<uint8_t>((value & 7) << 3); }
void ntpPacket::SetMode(uint8_t value) { bytes_[0] |= static_cast<uint8_t>(value & 7); }

uint8_t ntpPacket::GetLeap() const { return bytes_[0] >> 6; }
uint8_t ntpPacket::GetVersion() const { return (bytes_[0] >> 3) & 7; }
uint8_t ntpPacket::GetMode() const { return bytes_[0] & 7; }
uint8_t ntpPacket::Getstratum() const { return bytes_[1]; }
Duration ntpPacket::GetPollInterval() const { return PowerOfTwoSeconds(bytes_[2]); }
Duration ntpPacket::Getprecision() const { return PowerOfTwoSeconds(bytes_[3]); }

Duration ntpPacket::GetRootDelay() const {
  auto s = static_cast<int16_t>(static_cast<uint16_t>(bytes_[4] << 8 | bytes_[5]));
  return FixedPoint(s, static_cast<uint16_t>(bytes_[6] << 8 | bytes_[7]));
}

Duration ntpPacket::GetRootDispersion() const {
  auto s = static_cast<uint16_t>(bytes_[8] << 8 | bytes_[9]);
  return FixedPoint(s, static_cast<uint16_t>(bytes_[10] << 8 | bytes_[11]));
}

std::string ntpPacket::GetRefClokId() const { return std::string(bytes_.begin() + 12, bytes_.begin() + 16); }

// The index is not checked, so at must be 44 or less. Each byte is widened first because a large
// byte shifted by 24 as an int would reach the sign bit.
uint32_t ntpPacket::Word(size_t at) const {
  return static_cast<uint32_t>(bytes_[at]) << 24 | static_cast<uint32_t>(bytes_[at + 1]) << 16 |
         static_cast<uint32_t>(bytes_[at + 2]) << 8 | static_cast<uint32_t>(bytes_[at + 3]);
}

Instant ntpPacket::Timestamp(size_t at) const { return binaryToTime(Word(at), Word(at + 4)); }

Instant ntpPacket::GetRefTimestamp() const { return Timestamp(16); }
Instant ntpPacket::GetOriginTimestamp() const { return Timestamp(24); }
Instant ntpPacket::GetRxTimestamp() const { return Timestamp(32); }
Instant ntpPacket::GetTxTimestamp() const { return Timestamp(40); }

Instant ntpPacket::GetTxTimeAnyEra() const {
  Instant t = GetTxTimestamp();
  if ((Word(40) & 0x80000000u) == 0) t += std::chrono::seconds(int64_t{1} << 32);
  return t;
}

// To be asked before GetTxTimeAnyEra, which would turn an all-zero timestamp into a date in 2036.
bool ntpPacket::TxTimestampIsZero() const { return Word(40) == 0 && Word(44) == 0; }

std::string ntpPacket::SendTo(UdpConnection& connection) const { return connection.Send(bytes_.data(), kSize); }

std::string ntpPacket::ReadFrom(UdpConnection& connection) {
  // Bytes are gathered aside so that an error midway leaves the packet as it was.
  std::array<uint8_t, kSize> incoming{};
  size_t have = 0;
  while (have < kSize) {
    auto got = connection.Receive(incoming.data() + have, kSize - have);
    if (!got.error.empty()) return got.error;
    have += got.bytes;
  }
  bytes_ = incoming;
  return "";
}

ntpPacket NewNtpPacket() {
  ntpPacket p;
  p.SetVersion(3);
  p.SetMode(3);
  return p;
}

Instant binaryToTime(uint32_t seconds, uint32_t fraction) {
  // The product stays below 2^62, so it fits in 64 bits. Fraction 0x80000000 gives 500000000 ns.
  int64_t nanos = static_cast<int64_t>((static_cast<uint64_t>(fraction) * kNanosPerSecond) >> 32);
  return Instant(std::chrono::seconds(static_cast<int64_t>(seconds) - kNtpToUnix)) + Duration(nanos);
}

}  // namespace baselib::ntp
