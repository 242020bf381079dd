/*
 * Checks the settings getters of conf/app.conf by writing the file, emptying the value cache and
 * comparing the answers. Arrange puts the file in one of four states and clears the cache last,
 * since the getters keep what they first read. Tables pair setting lines with expected answers for
 * fallbacks, bounds and address forms, and other tests look at the cache entries themselves and at
 * which clear drops which of them. The fixture collects log lines through a replaced sink and
 * restores sink, file and cache after each test.
 */
#include "web/ZD/app_conf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "baselib/common/log.h"
#include "baselib/encryption/encryption.h"
#include "tests/support/test_env.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

std::mutex g_logMu;
std::vector<std::string> g_log;
// The mutex is needed because the random key test calls a getter from 32 threads and the line may
// come from whichever of them logs. The view is copied into a string, as its text need not outlive
// the call.
void CaptureLog(std::string_view line) {
  std::lock_guard lock(g_logMu);
  g_log.emplace_back(line);
}

class AppConfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearIsCacheValue("");
    // Emptied before the sink is set, so a test counts just the lines of its own run; the random
    // key test expects exactly one.
    g_log.clear();
    baselib::common::SetLogSink(CaptureLog);
  }
  void TearDown() override {
    baselib::common::SetLogSink(nullptr);
    // Writes the file anew before dropping the cached answers, so neither a test's settings nor
    // values read from them reach the next test.
    zdtest::WriteAppConf();
    ClearIsCacheValue("");
  }
  // The four states of the file every getter is tried in.
  enum class State { kNoFile, kNoSection, kNoKey, kKey };
  // The line is used in the kKey state alone; the other three states ignore it.
  static void Arrange(State s, const std::string& line) {
    switch (s) {
      // Removing a file that is already gone is no error here: the call just returns false.
      case State::kNoFile: std::filesystem::remove("conf/app.conf"); break;
      // The temporary stream closes at the end of the statement, so the text is in the file before
      // a getter reads it.
      case State::kNoSection: std::ofstream("conf/app.conf", std::ios::trunc) << "[mysql]\ndbhost = x\n"; break;
      case State::kNoKey: zdtest::WriteAppConf("other = 1"); break;
      case State::kKey: zdtest::WriteAppConf(line); break;
    }
    ClearIsCacheValue("");
  }
};

struct GetterCase {
  const char* name;
  // A plain function pointer, so getters without arguments fit one table and one loop.
  std::string (*get)();
  std::string line;     // the key's line in [listen]
  std::string present;  // the answer with that line
  std::string absent;   // the answer without the file, section or key
};

TEST_F(AppConfTest, EveryGetterWithFileSectionOrKeyMissingAndPresent) {
  // The expected fallbacks of the two salts come from here at run time, so the table follows the
  // library's defaults.
  const auto defaults = baselib::encryption::DefaultSecrets();
  const GetterCase cases[] = {
      {"enKey", GetenKey, "enKey = Kx9", "Kx9", ""},  // absent: random, checked below
      {"ConsolePath", GetConsoleFilePath, "ConsolePath = myadmin", "myadmin", "rConsole"},
      {"ssl", GetSSL, "ssl = 1", "1", "0"},
      {"AllowTaskIP", Get_AllowTaskIP, "AllowTaskIP = 127.0.0.1,10.0.0.2", "127.0.0.1,10.0.0.2", ""},
      {"TrustedProxies", GetTrustedProxies, "TrustedProxies = 10.0.0.0/8", "10.0.0.0/8", ""},
      {"TrustedCallers", GetTrustedCallers, "TrustedCallers = 192.0.2.7", "192.0.2.7", ""},
      {"SelfURL", GetSelfURL, "SelfURL = http://127.0.0.1:8080/", "http://127.0.0.1:8080", "http://127.0.0.1:80"},
      {"MarketURL", GetMarketURL, "MarketURL = https://market.example/api", "https://market.example/api/", ""},
      {"PasswordSalt", GetPasswordSalt, "PasswordSalt = s4lt99", "s4lt99", defaults.passwordSalt},
      {"KeySalt", GetKeySalt, "KeySalt = k5ky", "k5ky", defaults.keySalt},
      {"domain", GetMainHost, "domain = https://Shop.Example.com", "shop.example.com", "192.168.0.1"},
  };
  for (const auto& c : cases) {
    for (State s : {State::kNoFile, State::kNoSection, State::kNoKey}) {
      Arrange(s, c.line);
      std::string got = c.get();
      // The fallback key is random, so its length is the one thing that can be compared with a
      // fixed value.
      if (std::string(c.name) == "enKey") {
        EXPECT_EQ(got.size(), 32u) << "random fallback, state " << static_cast<int>(s);
      } else {
        EXPECT_EQ(got, c.absent) << c.name << ", state " << static_cast<int>(s);
      }
    }
    Arrange(State::kKey, c.line);
    // This call also fills the cache for the check below. Without it, the rewritten file would be
    // read and the answer would be the absent one.
    EXPECT_EQ(c.get(), c.present) << c.name;
    // Cached: a changed file is not seen until the cache is cleared.
    zdtest::WriteAppConf("");
    EXPECT_EQ(c.get(), c.present) << c.name << " (cached)";
  }
}

// The port is added when ssl is off, the domain has none of its own and the number is not 80. With
// ssl on, even a port written in the domain is dropped: shop.example.com:8443 gives
// shop.example.com. The colons inside an IPv6 address in brackets are not taken for a port, so
// [2001:db8::1] still gets :8080.
TEST_F(AppConfTest, SiteHostFollowsSslAndPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"domain = shop.example.com\nport = 8080", "shop.example.com:8080"},
      {"domain = shop.example.com\nport = 80", "shop.example.com"},
      {"domain = shop.example.com\nport = x", "shop.example.com"},
      {"domain = shop.example.com:81\nport = 8080", "shop.example.com:81"},
      {"domain = shop.example.com\nport = 8080\nssl = 1", "shop.example.com"},
      {"domain = shop.example.com:8443\nport = 8080\nssl = 1", "shop.example.com"},
      {"domain = [2001:db8::1]:8443\nssl = 1", "[2001:db8::1]"},
      {"domain = [2001:db8::1]\nport = 8080", "[2001:db8::1]:8080"},
  };
  for (const auto& [lines, want] : cases) {
    Arrange(State::kKey, lines);
    EXPECT_EQ(GetSiteHost(), want) << lines;
  }
}

// Values out of range fall back to 32 and are not clamped: 0, -3, a word, and 99999999999, which
// does not fit a 32-bit int.
TEST_F(AppConfTest, ModuleProcessLimit) {
  const std::pair<const char*, int> cases[] = {
      {"", 32}, {"ModuleProcesses = 4", 4}, {"ModuleProcesses = 0", 32}, {"ModuleProcesses = -3", 32},
      {"ModuleProcesses = many", 32}, {"ModuleProcesses = 99999999999", 32},
  };
  for (const auto& [line, want] : cases) {
    Arrange(State::kKey, line);
    EXPECT_EQ(GetModuleProcessLimit(), want) << line;
  }
}

// The last row sets the general limit to 4 and still expects 8, so tuning module processes leaves
// the payment limit as it was.
TEST_F(AppConfTest, PaymentProcessLimitIsItsOwn) {
  const std::pair<const char*, int> cases[] = {
      {"", 8}, {"PaymentModuleProcesses = 3", 3}, {"PaymentModuleProcesses = 0", 8}, {"ModuleProcesses = 4", 8},
  };
  for (const auto& [line, want] : cases) {
    Arrange(State::kKey, line);
    EXPECT_EQ(GetPaymentProcessLimit(), want) << line;
  }
}

// The module call always ends (and frees its thread and process slot)
// before the bridge stops waiting for the endpoint.
TEST_F(AppConfTest, ModuleCallLimitStaysBelowTheBridgeLimit) {
  struct Case {
    const char* lines;
    int post;
    int call;
  };
  // The expected call limit is the smaller of its setting (20 if unset) and the post limit minus
  // 5, but at least 1. With post 30 and call 60 that is 25; with post 10 and no call setting it is
  // 5; with post 3 and call 9 the difference is -2, so 1. Unreadable or negative values count as
  // unset.
  const Case cases[] = {
      {"", 30, 20},
      {"ModuleCallSeconds = 10", 30, 10},
      {"ModuleCallSeconds = 60", 30, 25},
      {"ModulePostSeconds = 90\nModuleCallSeconds = 60", 90, 60},
      {"ModulePostSeconds = 90", 90, 20},
      {"ModulePostSeconds = 10", 10, 5},
      {"ModulePostSeconds = 3\nModuleCallSeconds = 9", 3, 1},
      {"ModulePostSeconds = x\nModuleCallSeconds = -1", 30, 20},
  };
  for (const auto& c : cases) {
    Arrange(State::kKey, c.lines);
    EXPECT_EQ(GetModulePostSeconds(), c.post) << c.lines;
    EXPECT_EQ(GetModuleCallSeconds(), c.call) << c.lines;
    EXPECT_LT(GetModuleCallSeconds(), GetModulePostSeconds()) << c.lines;
  }
}

// Digits alone are accepted: 1e9 is not read as a thousand million but gives the default. The
// twenty nines exceed 64 bits and must also give the default, not a wrapped number.
TEST_F(AppConfTest, ConnectionAndReplyCaps) {
  struct Case {
    const char* line;
    size_t perIp;
    size_t replyBytes;
  } cases[] = {
      {"", 256, 8 * 1024 * 1024},
      {"MaxConnectionsPerIP = 8\nMaxReplyBytes = 65536", 8, 65536},
      {"MaxConnectionsPerIP = 0\nMaxReplyBytes = 0", 256, 8 * 1024 * 1024},
      {"MaxConnectionsPerIP = -5\nMaxReplyBytes = 1e9", 256, 8 * 1024 * 1024},
      {"MaxConnectionsPerIP = 99999999999999999999\nMaxReplyBytes = 99999999999999999999", 256, 8 * 1024 * 1024},
      {"MaxConnectionsPerIP = 10000\nMaxReplyBytes = 1073741824", 10000, 1073741824},
  };
  for (const auto& c : cases) {
    Arrange(State::kKey, c.line);
    EXPECT_EQ(GetMaxConnectionsPerIP(), c.perIp) << c.line;
    EXPECT_EQ(GetMaxReplyBytes(), c.replyBytes) << c.line;
  }
}

// Blanks around the value are dropped before the comparison, so " 1 " counts as 1, while "1.0"
// does not, though it is the same number.
TEST_F(AppConfTest, SslIsOneOnlyForExactlyOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"1", "1"}, {"0", "0"}, {"2", "0"}, {"yes", "0"}, {"1.0", "0"}, {"", "0"}, {"-1", "0"}, {" 1 ", "1"},
  };
  for (const auto& [value, want] : cases) {
    Arrange(State::kKey, std::string("ssl = ") + value);
    EXPECT_EQ(GetSSL(), want) << '"' << value << '"';
  }
  Arrange(State::kKey, "ssl = yes");
  // Called just to fill the cache entry, whose text can differ from the answer: for "ssl = 2" the
  // entry holds "2" while the getter answers "0". Code that reads the entry directly must allow
  // for that.
  GetSSL();
  EXPECT_EQ(Cache0("is_ssl_01"), "0");  // a non-number is kept as "0"
  Arrange(State::kKey, "ssl = 2");
  GetSSL();
  EXPECT_EQ(Cache0("is_ssl_01"), "2");  // a number is kept as written
  Arrange(State::kKey, "ConsolePath =");
  EXPECT_EQ(GetConsoleFilePath(), "rConsole");
  EXPECT_EQ(Cache0("is_GetConsoleFilePath"), "");  // the default is not kept
}

TEST_F(AppConfTest, RandomInstallationKeyIsMadeOncePerRunAndWarned) {
  Arrange(State::kNoKey, "");
  std::vector<std::string> seen(32);
  std::vector<std::thread> threads;
  // Each thread writes its own slot of a vector that is already full size, so the slots need no
  // lock; they are read after the joins.
  for (int i = 0; i < 32; ++i) threads.emplace_back([&, i] { seen[i] = GetenKey(); });
  for (auto& t : threads) t.join();
  // The threads start with an empty cache. If two of them each made a key, the set would hold two
  // values.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  const std::string key = seen[0];
  EXPECT_EQ(key.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            std::string::npos);
  EXPECT_EQ(GetenKey(), key);
  {
    std::lock_guard lock(g_logMu);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_NE(g_log[0].find("enKey"), std::string::npos);
    EXPECT_EQ(g_log[0].find(key), std::string::npos);  // the key itself is never logged
  }
  ClearIsCacheValue("config");
  EXPECT_EQ(GetenKey(), key);  // only a clear of every group drops it
  ClearIsCacheValue("");
  EXPECT_NE(GetenKey(), key);
}

TEST_F(AppConfTest, ClearingGroupsRereadsTheFile) {
  zdtest::WriteAppConf("enKey = first\nAllowTaskIP = 1.2.3.4");
  // These two reads must come before the second write, as they put the first values in the cache.
  EXPECT_EQ(GetenKey(), "first");
  EXPECT_EQ(Get_AllowTaskIP(), "1.2.3.4");
  zdtest::WriteAppConf("enKey = second\nAllowTaskIP = 5.6.7.8");
  // Clearing this group makes the task addresses reread, while the installation key keeps its old
  // value until everything is cleared.
  ClearIsCacheValue("config");
  EXPECT_EQ(Get_AllowTaskIP(), "5.6.7.8");
  EXPECT_EQ(GetenKey(), "first");
  ClearIsCacheValue("");
  EXPECT_EQ(GetenKey(), "second");
}

TEST_F(AppConfTest, SelfAndMarketAddresses) {
  // Without SelfURL the address is built from the port, and "80a" is no number, so 80 is used. A
  // given SelfURL loses all its closing slashes, here two.
  const std::pair<std::string, std::string> self[] = {
      {"port = 8080", "http://127.0.0.1:8080"},
      {"port = 80a", "http://127.0.0.1:80"},
      {"port = 8080\nSelfURL = http://[::1]:9000//", "http://[::1]:9000"},
  };
  for (const auto& [lines, want] : self) {
    Arrange(State::kKey, lines);
    EXPECT_EQ(GetSelfURL(), want) << lines;
  }
  const std::pair<std::string, std::string> market[] = {
      {"https://market.example/", "https://market.example/"},
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000/"},
      {"http://localhost/m/", "http://localhost/m/"},
      {"http://market.example/", ""},
      {"http://127.0.0.1@evil.example/", ""},
      {"http://127.evil.example/", ""},
      {"ftp://market.example/", ""},
      {"https://", ""},
  };
  for (const auto& [value, want] : market) {
    Arrange(State::kKey, "MarketURL = " + value);
    EXPECT_EQ(GetMarketURL(), want) << value;
  }
}

}  // namespace
}  // namespace ZD
