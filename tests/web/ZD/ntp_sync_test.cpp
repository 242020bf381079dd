/*
 * Tests the recording of a time server's answer and the check that the system clock agrees with
 * the last recorded time. NTPSync asks the configured server and writes the time into the
 * ntp_setting row. NtpIsMatchAt and NtpClockRefusalAt later compare a given moment with that
 * stored time. The tests share one database, so each sets the row it needs through SetSetting,
 * which also drops the cached settings.
 */
#include "web/ZD/ntp_sync.h"

#include <gtest/gtest.h>

#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/fake_ntp_server.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::common::ConvertInt64ToTime2;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::FakeNtpServer;

// Seconds from 1900, where NTP time starts, to 1970, where Unix time starts. For example,
// 3909091328 - 2208988800 = 1700102528, which is 2023-11-16 10:42:08 in Asia/Shanghai.
constexpr uint32_t kNtpToUnix = 2208988800u;

class NtpSyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::InitDatabase();
    ASSERT_EQ(InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
  }
  // Stores the setting's value and drops the cached settings.
  static void SetSetting(const std::string& value) {
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = ? WHERE ename = 'ntp_setting' AND type = 0", {value}), "");
    // The row is changed by direct SQL, so without this the code under test could still answer
    // from the previous value.
    ClearIsCacheValue("config");
  }
  static std::string Stored() {
    return SingleValue("SELECT value FROM sysconfig WHERE ename = 'ntp_setting' AND type = 0");
  }
  // Returns what NTPSync wrote to the response; an empty string means it wrote nothing.
  static std::string Sync() {
    baselib::http::ResponseWriter w;
    baselib::http::Request r;
    NTPSync(w, r);
    return w.body();
  }
};

TEST_F(NtpSyncTest, DisabledWritesNothing) {
  // An empty value and text that is not JSON count as disabled, just like "0", and the stored text
  // must stay exactly as it was.
  for (const char* value : {"", R"({"enabled":"0","server":"127.0.0.1:1","time":""})", "not json"}) {
    SetSetting(value);
    EXPECT_EQ(Sync(), "") << value;
    EXPECT_EQ(Stored(), value);
  }
}

TEST_F(NtpSyncTest, RecordsTheServersTime) {
  FakeNtpServer server;
  // In NTP, mode 4 marks a server's reply and stratum 2 a synchronised source, so this answer is
  // acceptable.
  server.Answer(FakeNtpServer::Reply(4, 2, 3909091328u, 0));
  SetSetting(R"({"enabled":"1","server":")" + server.Address() + R"(","time":"2020-01-01 00:00:00","old":"x"})");
  EXPECT_EQ(Sync(), "Sync time [2023-11-16 10:42:08] <br />");
  // The value is written anew with its three known keys, so the extra "old" entry disappears while
  // the server text is kept.
  EXPECT_EQ(Stored(), R"({"enabled":"1","server":")" + server.Address() + R"(","time":"2023-11-16 10:42:08"})");
}

TEST_F(NtpSyncTest, FailuresKeepTheOldTime) {
  const std::string old = "2020-01-01 00:00:00";
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
  };
  // Each case breaks one condition of a good answer: the transmit time is zero, mode 3 is a
  // client's, stratum 16 means unsynchronised, or nothing arrives. All end in the same message and
  // leave the old time in place.
  const Case cases[] = {
      {"zero transmit time", FakeNtpServer::Reply(4, 2, 0, 0)},
      {"not a server", FakeNtpServer::Reply(3, 2, 3909091328u, 0)},
      {"unsynchronised", FakeNtpServer::Reply(4, 16, 3909091328u, 0)},
      {"silence", {}},
  };
  for (const Case& c : cases) {
    FakeNtpServer server;
    server.Answer(c.answer);
    const std::string value = R"({"enabled":"1","server":")" + server.Address() + R"(","time":")" + old + R"("})";
    SetSetting(value);
    EXPECT_EQ(Sync(), "Invalid ntp server or synchronization failed") << c.what;
    EXPECT_EQ(Stored(), value) << c.what;
  }
  // A server text that cannot be dialled reports why.
  const std::string bad = R"({"enabled":"1","server":"127.0.0.1:0","time":")" + old + R"("})";
  SetSetting(bad);
  EXPECT_EQ(Sync(), "bad server port: 0");
  EXPECT_EQ(Stored(), bad);
}

TEST_F(NtpSyncTest, ClockCheck) {
  // The moment is fixed once and passed in, so the limits can be tested to the second. A
  // difference of 86400 seconds still matches in either direction, and 86401 does not. An enabled
  // setting with an empty or unreadable time fails, whereas a disabled one passes whatever its
  // time says.
  const int64_t now = baselib::common::Get_timestamp();
  auto enabledAt = [](const std::string& time) {
    return R"({"enabled":"1","server":"127.0.0.1","time":")" + time + R"("})";
  };
  struct Case {
    std::string value;
    bool want;
  };
  const Case cases[] = {
      {"", true},
      {R"({"enabled":"0","server":"","time":""})", true},
      {R"({"enabled":"0","server":"","time":"garbage"})", true},
      {enabledAt(ConvertInt64ToTime2(now)), true},
      {enabledAt(ConvertInt64ToTime2(now - 86400)), true},
      {enabledAt(ConvertInt64ToTime2(now - 86401)), false},
      {enabledAt(ConvertInt64ToTime2(now + 86400)), true},
      {enabledAt(ConvertInt64ToTime2(now + 86401)), false},
      {enabledAt(""), false},
      {enabledAt("garbage"), false},
      {R"({"enabled":1,"time":")" + ConvertInt64ToTime2(now) + R"("})", true},
  };
  for (const Case& c : cases) {
    SetSetting(c.value);
    EXPECT_EQ(NtpIsMatchAt(now), c.want) << c.value;
  }
  // A missing row counts as disabled. It is inserted again afterwards because the other tests
  // update this row and would otherwise change nothing.
  ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE ename = 'ntp_setting' AND type = 0"), "");
  EXPECT_TRUE(NtpIsMatch());
  ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, ename, value, type) VALUES (13, 'NTP', 'ntp_setting', '', 0)"), "");
}

// A clock nobody could check is refused with the reason, never passed: the
// orders, renewals and service tasks answer this text.
TEST_F(NtpSyncTest, ASettingThatCannotBeReadRefusesTheClockWithTheError) {
  const int64_t now = baselib::common::Get_timestamp();
  SetSetting(R"({"enabled":"0","server":"","time":""})");
  EXPECT_EQ(NtpClockRefusalAt(now), "");
  SetSetting(R"({"enabled":"1","server":"127.0.0.1","time":""})");
  EXPECT_EQ(NtpClockRefusalAt(now), "The system time does not match NTP");
  // The disabled setting would pass if it could be read, so the refusals below come from the
  // failed read alone. SetSetting also empties the cache, which forces that read to go to the
  // database.
  SetSetting(R"({"enabled":"0","server":"","time":""})");
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig TO sysconfig_away"), "");
  const std::string unread = NtpClockRefusal();
  const bool unreadMatches = NtpIsMatch();
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig_away TO sysconfig"), "");
  // 1146 is MySQL's error number for a table that does not exist.
  EXPECT_TRUE(unread.starts_with("Error 1146")) << unread;
  EXPECT_FALSE(unreadMatches);
  {
    zdtest::DatabaseOutage outage;
    EXPECT_EQ(NtpClockRefusal(), baselib::mysql::kDatabaseUnavailable);
    EXPECT_FALSE(NtpIsMatch());
  }
  // The outage ended with its scope, and the clock passes again without the cache being cleared,
  // so the failure itself was not kept.
  EXPECT_EQ(NtpClockRefusal(), "");
}

TEST_F(NtpSyncTest, MatchesUntilADayAfterTheLastGoodSync) {
  const int64_t now = baselib::common::Get_timestamp();
  FakeNtpServer server;
  // The fake server reports the present moment, shifted to the NTP epoch. The sum fits 32 bits
  // until 2036, when the NTP seconds counter wraps.
  server.Answer(FakeNtpServer::Reply(4, 3, static_cast<uint32_t>(now + kNtpToUnix), 0));
  SetSetting(R"({"enabled":"1","server":")" + server.Address() + R"(","time":""})");
  // Enabled but not yet synchronised is refused; the sync that follows is what turns the answer to
  // true.
  EXPECT_FALSE(NtpIsMatchAt(now));
  EXPECT_EQ(Sync(), "Sync time [" + ConvertInt64ToTime2(now) + "] <br />");
  EXPECT_TRUE(NtpIsMatch());
  EXPECT_TRUE(NtpIsMatchAt(now + 86400));
  EXPECT_FALSE(NtpIsMatchAt(now + 86401));
}

}  // namespace
}  // namespace ZD
