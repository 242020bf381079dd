/*
 * Checks the NTP packet class at byte level. Most tests write raw bytes at fixed offsets and
 * compare what the getters make of them; others go through the setters or the request builder.
 * Covered are the packed first byte, the fixed-point and power-of-two durations, and timestamps on
 * both sides of the 2036 wrap of the seconds field.
 */
#include <gtest/gtest.h>

#include "baselib/ntp/ntp_packet.h"

namespace baselib::ntp {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Bytes not named keep the zero of a fresh packet, so a row exercises one field alone.
ntpPacket WithBytes(std::initializer_list<std::pair<size_t, uint8_t>> set) {
  ntpPacket p;
  for (auto [at, v] : set) p.bytes()[at] = v;
  return p;
}

TEST(NtpPacket, NewRequest) {
  ntpPacket p = NewNtpPacket();
  // In bits 00 011 011: leap 0, version 3 and mode 3, which is a client.
  EXPECT_EQ(p.bytes()[0], 0x1B);
  for (size_t i = 1; i < ntpPacket::kSize; ++i) EXPECT_EQ(p.bytes()[i], 0) << i;
  EXPECT_EQ(p.GetVersion(), 3);
  EXPECT_EQ(p.GetMode(), 3);
  EXPECT_EQ(p.GetLeap(), 0);
}

// The setters OR into the first byte, so 3 and then 4 gives 7. Each field can therefore be set
// reliably only once, on a fresh packet.
TEST(NtpPacket, SettersOnlyAddBits) {
  ntpPacket p;
  p.SetMode(3);
  p.SetMode(4);
  EXPECT_EQ(p.GetMode(), 7);
  ntpPacket q;
  q.SetLeap(3);
  // 9 is 1001 in binary, which leaves 001; in the same way mode 12, 1100, leaves 100, so neither
  // spills into the neighbouring field.
  q.SetVersion(9);  // only the low 3 bits count
  q.SetMode(12);
  EXPECT_EQ(q.GetLeap(), 3);
  EXPECT_EQ(q.GetVersion(), 1);
  EXPECT_EQ(q.GetMode(), 4);
  ntpPacket r;
  r.SetLeap(5);  // 5 << 6 loses its high bit
  EXPECT_EQ(r.GetLeap(), 1);
}

TEST(NtpPacket, FieldTable) {
  struct Case {
    const char* what;
    ntpPacket packet;
    Duration (ntpPacket::*get)() const;
    Duration want;
  };
  // Root delay is signed with 16 fraction bits: 0x00018000 is 1 + 32768/65536 = 1.5 s, and one
  // unit is 15258.79 ns, cut to 15258. Poll and precision are exponents of two in seconds: 0xEC is
  // -20 as a signed byte, and 2^-20 s is 953.67 ns, cut to 953.
  const Case cases[] = {
      {"root delay 1.5 s", WithBytes({{4, 0x00}, {5, 0x01}, {6, 0x80}, {7, 0x00}}), &ntpPacket::GetRootDelay,
       1500ms},
      {"root delay -1 s", WithBytes({{4, 0xFF}, {5, 0xFF}}), &ntpPacket::GetRootDelay, -1s},
      {"root delay fraction truncated", WithBytes({{7, 0x01}}), &ntpPacket::GetRootDelay, 15258ns},
      {"root dispersion unsigned", WithBytes({{8, 0xFF}, {9, 0xFF}}), &ntpPacket::GetRootDispersion, 65535s},
      {"poll 6 = 64 s", WithBytes({{2, 6}}), &ntpPacket::GetPollInterval, 64s},
      {"poll 0 = 1 s", WithBytes({{2, 0}}), &ntpPacket::GetPollInterval, 1s},
      {"poll 64 and more = 0", WithBytes({{2, 100}}), &ntpPacket::GetPollInterval, 0ns},
      {"precision -20 = 953 ns", WithBytes({{3, 0xEC}}), &ntpPacket::Getprecision, 953ns},
      {"precision -64 = 0", WithBytes({{3, 0xC0}}), &ntpPacket::Getprecision, 0ns},
  };
  for (const Case& c : cases) EXPECT_EQ((c.packet.*c.get)(), c.want) << c.what;

  ntpPacket p = WithBytes({{0, 0xE4}, {1, 2}, {12, 'G'}, {13, 'P'}, {14, 'S'}, {15, 0}});
  EXPECT_EQ(p.GetLeap(), 3);
  EXPECT_EQ(p.GetVersion(), 4);
  EXPECT_EQ(p.GetMode(), 4);
  EXPECT_EQ(p.Getstratum(), 2);
  // The explicit length keeps the closing zero byte, since all four bytes of the field are
  // returned.
  EXPECT_EQ(p.GetRefClokId(), std::string("GPS\0", 4));
}

TEST(NtpPacket, Timestamps) {
  // 3 909 091 328 s (0xE9000000) and half a second after 1900 in each of
  // the four fields.
  ntpPacket p;
  for (size_t at : {16u, 24u, 32u, 40u}) {
    p.bytes()[at] = 0xE9;
    p.bytes()[at + 1] = 0x00;
    p.bytes()[at + 3] = 0x00;
    p.bytes()[at + 4] = 0x80;
  }
  const Instant want = sys_days{2023y / 11 / 16} + 2h + 42min + 8s + 500ms;
  EXPECT_EQ(p.GetRefTimestamp(), want);
  EXPECT_EQ(p.GetOriginTimestamp(), want);
  EXPECT_EQ(p.GetRxTimestamp(), want);
  EXPECT_EQ(p.GetTxTimestamp(), want);
  EXPECT_EQ(p.GetTime(), want);
  EXPECT_EQ(p.GetTxTimeAnyEra(), want);
  EXPECT_FALSE(p.TxTimestampIsZero());

  EXPECT_EQ(binaryToTime(0, 0), Instant(sys_days{1900y / 1 / 1}));
  // The largest seconds value is the last second before the field wraps.
  EXPECT_EQ(binaryToTime(0xFFFFFFFF, 0), sys_days{2036y / 2 / 7} + 6h + 28min + 15s);
  EXPECT_TRUE(ntpPacket().TxTimestampIsZero());

  // After 2036 the seconds field starts again from 0.
  ntpPacket late;
  late.bytes()[43] = 10;
  EXPECT_EQ(late.GetTxTimestamp(), sys_days{1900y / 1 / 1} + 10s);
  // The same bytes read in the next era: the wrap falls on 06:28:16, and 10 s are added.
  // GetTxTimestamp above stays with 1900.
  EXPECT_EQ(late.GetTxTimeAnyEra(), sys_days{2036y / 2 / 7} + 6h + 28min + 26s);
}

}  // namespace
}  // namespace baselib::ntp
