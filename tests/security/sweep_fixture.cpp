/*
 * Prepares the server the sweeps send requests to and measures their effect: a new database, one
 * account per role and a local HTTP server. Start has to succeed before the host, cookie or
 * Describe calls, which read the parties and port it sets. Describe passes that state through a
 * JSON file to the Python enumerator, whose request shapes the tests turn into form text with
 * Encode. TableChecksums taken before and after a request shows whether stored data changed.
 */
#include "tests/security/sweep_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>

#include "baselib/mysql/mysql.h"
#include "tests/support/browser.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/console_test_support.h"
#include "web/ZD/api_key.h"
#include "web/ZD/install.h"
#include "web/ZD/value_cache.h"
#include "web/rAgent/api_action.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/front_pages.h"
#include "zdbilling/module_endpoints.h"
#include "zdbilling/process.h"

namespace zdsweep {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;

void SweepServer::Start() {
  // The port is unknown until the server exists, so the configuration is written twice: this one
  // has only the key, and the later one repeats that key and adds the domain, port and address.
  zdtest::WriteAppConf("enKey = attack-sweep-key");
  zdtest::InitDatabase();
  ZD::InstallResult installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
  ASSERT_EQ(installed.error, "");
  admin = {SingleValue("SELECT id FROM users WHERE username = ?", {installed.adminName}), installed.adminName, "10"};
  ASSERT_EQ(ExecuteSql("INSERT INTO users (username, name, email, phone, utype) VALUES "
                       "('sweepcustomer', 'Sweep Customer', 'customer@shop.test', '13800000001', 0), "
                       "('sweepreseller', 'Sweep Reseller', 'reseller@shop.test', '13800000002', 1)"),
            "");
  customer = {SingleValue("SELECT id FROM users WHERE username = 'sweepcustomer'"), "sweepcustomer", "0"};
  reseller = {SingleValue("SELECT id FROM users WHERE username = 'sweepreseller'"), "sweepreseller", "1"};
  // Only the digest is stored; Describe hands drivers the plain kResellerKey, which has to match
  // it.
  ASSERT_EQ(ExecuteSql("UPDATE users SET apikey = ? WHERE id = ?", {ZD::ApiKeyDigest(kResellerKey), reseller.id}),
            "");
  ZD::ClearIsCacheValue("");

  // Everything the program registers at start-up, in its order.
  zdbilling::RegisterConsoleHandlers();
  zdbilling::RegisterFrontHandlers();
  zdbilling::RegisterModuleEndpoints();
  zdbilling::RegisterAreaHandlers();
  zdbilling::RegisterProcessHandlers();
  zdtest::CopyThemes();

  // A sweep sends wrong keys by the thousand: the lock-out of an address
  // would hide every later answer from it, so time runs fast for it here.
  static std::atomic<long long> clock{0};
  rAgent::ApiCredentialThrottle().Reset();
  // Each reading moves the clock on by 1000000: the first gives 1000000, the second 2000000. The
  // counter is static because the throttle reads it after Start returns, and atomic so that
  // concurrent readings stay distinct.
  rAgent::ApiCredentialThrottle().SetClock([] { return clock += 1000000; });

  zdbilling::RouteHosts hosts;
  hosts.mainHost = "127.0.0.1";
  server_ = std::make_unique<zdbilling::LocalServer>(hosts);
  ASSERT_EQ(server_->error(), "");
  zdtest::WriteAppConf("enKey = attack-sweep-key\ndomain = 127.0.0.1\nport = " + std::to_string(server_->port()) +
                       "\nSelfURL = " + server_->base());
  ZD::ClearIsCacheValue("");
}

std::string SweepServer::host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

std::map<std::string, std::string> SweepServer::Cookies(const Party& p) const {
  return zdtest::LoginCookies(host(), "127.0.0.1", p.id, p.name, p.type);
}

std::string SweepServer::CookieHeader(const Party& p) const {
  std::string header;
  for (const auto& [k, v] : Cookies(p)) header += (header.empty() ? "" : "; ") + k + "=" + v;
  return header;
}

nlohmann::json SweepServer::Describe() const {
  nlohmann::json parties = nlohmann::json::object();
  for (const auto& [role, p] : {std::pair<const char*, const Party*>{"admin", &admin},
                                {"customer", &customer},
                                {"reseller", &reseller}}) {
    parties[role] = {{"id", p->id}, {"name", p->name}, {"cookie", CookieHeader(*p)}};
  }
  return {{"base", base()},
          {"host", host()},
          {"source", zdtest::SourceDir()},
          {"work", zdtest::WorkDir()},
          {"parties", parties},
          {"api", {{"agent_domain", "127.0.0.1"}, {"agent_userid", reseller.id}, {"agent_apikey", kResellerKey}}}};
}

nlohmann::json EnumerateTargets(const SweepServer& sweep) {
  const std::string config = zdtest::WorkDir() + "/sweep.json";
  zdtest::WriteFile(config, sweep.Describe().dump());
  zdtest::ProgramRun run =
      zdtest::RunProgram({"python3", zdtest::SourceDir() + "/tests/security/sweep_targets.py", config});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The whole output must be one JSON array. With exceptions off, other text gives a discarded
  // value, which records a failure and leaves the caller an empty array it can still loop over.
  nlohmann::json targets = nlohmann::json::parse(run.output, nullptr, false);
  EXPECT_TRUE(targets.is_array() && !targets.empty()) << run.output;
  return targets.is_array() ? targets : nlohmann::json::array();
}

std::map<std::string, std::string> TableChecksums() {
  std::map<std::string, std::string> sums;
  baselib::mysql::Table tables = baselib::mysql::ExecuteSqlTable("SHOW TABLES");
  EXPECT_EQ(tables.error, "");
  for (const auto& row : tables.rows) {
    const std::string& name = *row.at(0);
    // Table names come from the database itself, never from a request.
    baselib::mysql::Table sum = baselib::mysql::ExecuteSqlTable("CHECKSUM TABLE `" + name + "` EXTENDED");
    EXPECT_EQ(sum.error, "") << name;
    // Column 1 is the checksum, which MySQL gives as NULL for a table it cannot find; an empty
    // string then keeps an entry to compare.
    if (!sum.rows.empty()) sums[name] = sum.rows.front().at(1).value_or("");
  }
  return sums;
}

namespace {

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep isalnum and the table index valid above 127: 0xC3 splits into 12 and 3,
  // giving "%C3". A space becomes %20, not a plus sign.
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

}  // namespace

// Names and values are encoded separately, so an & or = inside one cannot split a pair: c with the
// value a&b gives c=a%26b. An empty map gives an empty string.
std::string Encode(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    out += (out.empty() ? "" : "&") + PercentEncode(k) + "=" + PercentEncode(v);
  }
  return out;
}

}  // namespace zdsweep
