#pragma once
// What the module endpoint and bridge tests share: a scratch database with
// a fresh install, the test module installed under bin/ as several modules,
// their module records, and the real server on 127.0.0.1 that conf/app.conf
// names as this server's own listener.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/value_cache.h"
#include "zdbilling/local_server.h"
#include "zdbilling/module_endpoints.h"

namespace zdbilling::moduletest {

namespace fs = std::filesystem;

inline constexpr const char* kMainHost = "shop.example.com";

inline void SetMode(const std::string& name, const std::string& mode) {
  std::ofstream((fs::path(zdtest::WorkDir()) / "bin" / (name + ".mode")).string(), std::ios::trunc) << mode << "\n";
}

// bin/<name> is the test module behaving as mode says, and
// static/modules/<kind>/<name> marks it installed.
inline void InstallModule(const std::string& kind, const std::string& name, const std::string& mode) {
  fs::path bin = fs::path(zdtest::WorkDir()) / "bin";
  fs::create_directories(bin);
  fs::create_directories(fs::path(zdtest::WorkDir()) / "static/modules" / kind / name);
  fs::path exe = bin / name;
  if (!fs::exists(fs::symlink_status(exe))) fs::create_symlink(TEVRA_TEST_MODULE, exe);
  SetMode(name, mode);
}

// The echo of the test module ("0|" + JSON of the map it got), as a map.
inline std::map<std::string, std::string> Echoed(const std::string& reply) {
  std::map<std::string, std::string> out;
  if (!reply.starts_with("0|")) return out;
  auto j = nlohmann::json::parse(reply.substr(2), nullptr, false);
  if (!j.is_object()) return out;
  for (auto& [k, v] : j.items()) out[k] = v.is_string() ? v.get<std::string>() : v.dump();
  return out;
}

class ModuleServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::InitDatabase();
    auto installed = ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql");
    ASSERT_EQ(installed.error, "");
    RegisterModuleEndpoints();
  }

  void SetUp() override {
    ServerOptions options = LocalServerOptions();
    RouteHosts hosts;
    hosts.mainHost = kMainHost;
    server_ = std::make_unique<LocalServer>(hosts, options);
    ASSERT_EQ(server_->error(), "");
    WriteConf("");
  }

  void TearDown() override {
    server_.reset();
    zdtest::WriteAppConf();
    ZD::ClearIsCacheValue("");
  }

  // conf/app.conf naming the running server as SelfURL, plus more lines.
  void WriteConf(const std::string& more) {
    zdtest::WriteAppConf("domain = " + std::string(kMainHost) + "\nport = 8080\nenKey = test-installation-key\n" +
                         "SelfURL = " + server_->base() + "\n" + more);
    ZD::ClearIsCacheValue("");
  }

  static void Sql(const std::string& sql, const baselib::mysql::Params& params = {}) {
    ASSERT_EQ(baselib::mysql::ExecuteSql(sql, params), "") << sql;
  }

  // A module record (replaced when the id exists).
  static void Record(int id, int type, const std::string& module, const std::string& status,
                     const std::string& config = "", const std::string& encryptionKey = "") {
    nlohmann::json value = {{"module", module}, {"encryption_key", encryptionKey}};
    Sql("DELETE FROM sysconfig WHERE id=?", {id});
    Sql("INSERT INTO sysconfig (id, name, ename, `value`, remark, `type`, `config`, `status`, sort, subid, main) "
        "VALUES (?, 'test module', '0', ?, '', ?, ?, ?, 0, 0, 0)",
        {id, value.dump(), type, config, status});
  }

  std::unique_ptr<LocalServer> server_;
};

}  // namespace zdbilling::moduletest
