#pragma once
// The 48-byte SNTP message (RFC 4330 layout, shared by NTP version 3) with
// typed access to its fields. Multi-byte fields are big-endian.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace baselib::ntp {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

class UdpConnection;

class ntpPacket {
 public:
  static constexpr size_t kSize = 48;

  ntpPacket() = default;

  // Byte 0 setters only OR bits in and clear nothing: they give the stated
  // field only while those bits are still zero.
  void SetLeap(uint8_t value);
  void SetVersion(uint8_t value);
  void SetMode(uint8_t value);

  uint8_t GetLeap() const;
  uint8_t GetVersion() const;
  uint8_t GetMode() const;  // 3 = client, 4 = server
  uint8_t Getstratum() const;
  Duration GetPollInterval() const;
  Duration Getprecision() const;
  Duration GetRootDelay() const;       // signed 16.16 seconds
  Duration GetRootDispersion() const;  // unsigned 16.16 seconds
  std::string GetRefClokId() const;    // the 4 bytes as they are

  // Timestamps read in NTP era 0 (1900 to 2036-02-07); see binaryToTime.
  Instant GetRefTimestamp() const;
  Instant GetOriginTimestamp() const;
  Instant GetRxTimestamp() const;
  Instant GetTxTimestamp() const;
  Instant GetTime() const { return GetTxTimestamp(); }
  // The transmit timestamp placed in the era that holds it (RFC 4330: a
  // seconds field whose top bit is clear counts from 2036-02-07), so replies
  // after 2036 read right. For times from 1968 to 2104.
  Instant GetTxTimeAnyEra() const;
  // True when all 8 bytes of the transmit timestamp are zero.
  bool TxTimestampIsZero() const;

  // Writes the 48 bytes in one datagram; "" or the error text.
  std::string SendTo(UdpConnection& connection) const;
  // Reads 48 bytes from the connection (more datagrams when one is short)
  // and copies them in only when all arrived; "" or the error text.
  std::string ReadFrom(UdpConnection& connection);

  std::array<uint8_t, kSize>& bytes() { return bytes_; }
  const std::array<uint8_t, kSize>& bytes() const { return bytes_; }

 private:
  uint32_t Word(size_t at) const;
  Instant Timestamp(size_t at) const;

  std::array<uint8_t, kSize> bytes_{};
};

// A client request: version 3, mode 3 (client), leap 0; byte 0 is 0x1B and
// the other 47 bytes are zero.
ntpPacket NewNtpPacket();

// An NTP timestamp in era 0: 1900-01-01 00:00:00 UTC plus seconds, plus the
// fraction in units of 2^-32 s (truncated to nanoseconds).
Instant binaryToTime(uint32_t seconds, uint32_t fraction);

}  // namespace baselib::ntp
