#include "web/ZD/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "baselib/common/log.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::mysql::ExecuteSql;

std::mutex g_logMu;
std::string g_log;
void CaptureLog(std::string_view line) {
  std::lock_guard lock(g_logMu);
  g_log.append(line).append("\n");
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zdtest::InitDatabase();
    ASSERT_EQ(zdtest::EmptySysconfigTable(), "");
    ClearIsCacheValue("");
  }
  static void Put(const std::string& ename, const std::string& value, int type = 0) {
    ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (ename, value, type) VALUES (?, ?, ?)", {ename, value, type}), "");
  }
  static void Set(const std::string& ename, const std::string& value) {
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value=? WHERE type=0 AND ename=?", {value, ename}), "");
  }
};

TEST_F(SettingsTest, HitMissAndUpdate) {
  Put("site_name", "Shop");
  Put("site_url", "https://shop.example");
  Put("site_name", "a module row", 3);  // other kinds never count
  EXPECT_EQ(ReadConfig("site_name"), "Shop");
  EXPECT_EQ(Cache0("is_config_site_url"), "https://shop.example");  // one miss loads them all

  Set("site_name", "Shop 2");
  EXPECT_EQ(ReadConfig("site_name"), "Shop");  // a hit does not look at the table

  Put("site_mail", "ops@shop.example");
  EXPECT_EQ(ReadConfig("site_mail"), "ops@shop.example");  // a miss reloads...
  EXPECT_EQ(ReadConfig("site_name"), "Shop 2");           // ...every setting

  Set("site_name", "Shop 3");
  EXPECT_EQ(ReadConfig("update"), "");
  EXPECT_EQ(ReadConfig("site_name"), "Shop 3");
  EXPECT_EQ(ReadConfig("no_such_setting"), "");
}

// An empty or absent setting is a hit like any other: reading it again
// must not reload the table (a page reads several of them on every
// request). A reload or a cleared group brings the new value.
TEST_F(SettingsTest, EmptyAndAbsentValuesAreCachedUntilReloadAndDeletedOnesLingerUntilCleared) {
  Put("sms", "");
  Put("site_name", "Shop");
  EXPECT_EQ(ReadConfig("sms"), "");
  EXPECT_EQ(ReadConfig("no_such_setting"), "");
  Set("sms", "120");
  Put("no_such_setting", "now here");
  EXPECT_EQ(ReadConfig("sms"), "");  // cached empty: the table was not read again
  EXPECT_EQ(ReadConfig("no_such_setting"), "");
  EXPECT_EQ(ReadConfigCached("sms"), "");
  EXPECT_EQ(ReloadSettings(), "");
  EXPECT_EQ(ReadConfig("sms"), "120");
  EXPECT_EQ(ReadConfig("no_such_setting"), "now here");
  Set("sms", "");
  Delete_Cache("is_config_sms");  // one entry dropped: the next read loads the table again
  EXPECT_EQ(ReadConfig("sms"), "");
  Set("sms", "7");
  ClearIsCacheValue("config");
  EXPECT_EQ(ReadConfigChecked("sms").value, "7");

  ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE ename='site_name'"), "");
  EXPECT_EQ(ReadConfig("update"), "");
  EXPECT_EQ(ReadConfig("site_name"), "Shop");  // a reload does not drop what it no longer finds
  ClearIsCacheValue("config");
  EXPECT_EQ(ReadConfig("site_name"), "");
}

// A table that cannot be read is an error for the checked read (never an
// empty, "off" setting) and "" for the plain one; what is cached stays
// readable, and nothing of the error is cached.
TEST_F(SettingsTest, QueryFailureIsAnErrorKeepsTheCacheAndLogsNoValue) {
  Put("smtp", R"({"host":"mx","password":"S3cretPw"})");
  Put("site_name", "Shop");
  EXPECT_NE(ReadConfig("smtp"), "");
  ClearIsCacheValue("config");
  EXPECT_NE(ReadConfig("smtp"), "");
  Delete_Cache("is_config_site_name");
  baselib::common::SetLogSink(CaptureLog);
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig TO sysconfig_away"), "");
  EXPECT_EQ(ReadConfig("site_name"), "");
  const baselib::mysql::TextResult failed = ReadConfigChecked("site_name");
  EXPECT_NE(failed.error, "");
  EXPECT_EQ(failed.value, "");
  EXPECT_NE(ReloadSettings(), "");
  EXPECT_EQ(ReadConfigChecked("smtp").error, "");
  EXPECT_NE(ReadConfig("smtp"), "");
  ASSERT_EQ(zdtest::AdminExec("RENAME TABLE sysconfig_away TO sysconfig"), "");
  const baselib::mysql::TextResult read = ReadConfigChecked("site_name");
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.value, "Shop");
  {
    zdtest::DatabaseOutage outage;
    Delete_Cache("is_config_site_name");
    EXPECT_EQ(ReadConfigChecked("site_name").error, baselib::mysql::kDatabaseUnavailable);
  }
  EXPECT_EQ(ReadConfig("site_name"), "Shop");
  baselib::common::SetLogSink(nullptr);
  std::lock_guard lock(g_logMu);
  EXPECT_NE(g_log.find("ReadConfig"), std::string::npos);
  EXPECT_EQ(g_log.find("S3cretPw"), std::string::npos);
}

// Every setting s0..s9 holds the same version "v<N>"; a writer moves them all
// to the next version in one statement and reloads, sometimes after clearing
// the group. A reader must never see an existing setting as empty, and once it
// has seen version N of one setting it must never see an older one of another.
TEST_F(SettingsTest, ReadersNeverSeeAHalfLoadedTable) {
  constexpr int kSettings = 10;
  for (int i = 0; i < kSettings; ++i) Put("s" + std::to_string(i), "v0");
  ReadConfig("update");
  std::atomic<bool> stop{false};
  std::atomic<int> violations{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&, r] {
      int newest = 0;
      for (int i = r; !stop; ++i) {
        std::string v = ReadConfig("s" + std::to_string(i % kSettings));
        if (v.size() < 2 || v[0] != 'v') {
          ++violations;
          continue;
        }
        int n = std::stoi(v.substr(1));
        if (n < newest) ++violations;
        newest = std::max(newest, n);
      }
    });
  }
  for (int version = 1; version <= 40; ++version) {
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value=? WHERE type=0", {"v" + std::to_string(version)}), "");
    if (version % 3 == 0) ClearIsCacheValue("config");
    ReadConfig("update");
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(ReadConfig("s0"), "v40");
}

}  // namespace
}  // namespace ZD
