#pragma once
// What the certification modules' tests share: the real server on
// 127.0.0.1 with a fresh database, the module program installed under bin/,
// its certification method record (type 5) whose settings name a fake
// service on 127.0.0.1, and the two ways a request reaches the module: the
// panel's module bridge (getRealnameResponse, as the verification page
// calls it) and a post straight to the module's endpoint.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "baselib/http/url_encoding.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/module_fixture.h"
#include "web/ZD/entry_points.h"
#include "web/rModule/action.h"
#include "web/rModule/module_callbacks.h"
#include "zdbilling/process.h"

namespace certificationtest {

inline constexpr int kRnid = 9501;

// A reply of the fake service.
inline zdtest::CannedReply Reply(const std::string& body, int status = 200) {
  zdtest::CannedReply r;
  r.status = status;
  r.body = body;
  return r;
}
inline zdtest::CannedReply Silence() {
  zdtest::CannedReply r;
  r.silent = true;
  return r;
}

// A form body, decoded (first value of each name).
inline std::map<std::string, std::string> FormOf(const std::string& body) {
  baselib::http::Values values;
  baselib::http::DecodeUrlEncoded(body, values);
  std::map<std::string, std::string> out;
  for (auto& [k, v] : values) out[k] = v.empty() ? "" : v.front();
  return out;
}

class CertificationModuleTest : public zdbilling::moduletest::ModuleServerTest {
 protected:
  CertificationModuleTest(std::string moduleName, std::string program)
      : moduleName_(std::move(moduleName)), program_(std::move(program)) {}

  static void SetUpTestSuite() {
    ModuleServerTest::SetUpTestSuite();
    // The module's settings callback comes back to /process?c=modules.
    zdbilling::RegisterProcessHandlers();
    ZD::entry::rModule_ActionProcess.Set(rModule::ActionProcess);
  }

  void SetUp() override {
    ModuleServerTest::SetUp();
    namespace fs = std::filesystem;
    fs::path work(zdtest::WorkDir());
    fs::create_directories(work / "bin");
    fs::create_directories(work / "static/modules/certification" / moduleName_ / "js");
    fs::path exe = work / "bin" / moduleName_;
    if (!fs::exists(fs::symlink_status(exe))) fs::create_symlink(program_, exe);
  }

  // The certification method's record with these settings.
  void Configure(const nlohmann::json& settings) { Configure(settings.dump()); }
  void Configure(const std::string& settingsText) {
    Record(kRnid, 5, "/modules/certification/" + moduleName_ + "/mapi.go", "1", settingsText);
  }

  // A request through the panel's module bridge, as the verification page
  // sends it.
  std::string Bridge(std::map<std::string, std::string> map) {
    map.emplace("rnid", std::to_string(kRnid));
    baselib::http::Request r;
    r.method = "POST";
    r.host = zdbilling::moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    return rModule::Action(w, r, "getRealnameResponse", map);
  }
  std::string Submit(const std::string& realname = "王小明", const std::string& idcard = "110101199003071234",
                     const std::string& phone = "13800138000") {
    return Bridge({{"action", "verifiedsubmit"}, {"realname", realname}, {"idcard", idcard}, {"phone", phone},
                   {"userID", "3001"}});
  }

  // A post straight to the module's endpoint from this host.
  zdtest::HttpReply Endpoint(const std::string& body) {
    return zdtest::SendHttp(server_->port(),
                            zdtest::Call("POST", "/modules/certification/" + moduleName_ + "/mapi.go",
                                         {{"Content-Type", "application/x-www-form-urlencoded"}}, body,
                                         zdbilling::moduletest::kMainHost),
                            std::chrono::seconds(60));
  }

  void WriteScript(const std::string& action, const std::string& text) {
    std::ofstream(std::filesystem::path(zdtest::WorkDir()) / "static/modules/certification" / moduleName_ / "js" /
                  (action + ".js"))
        << text;
  }

  std::string moduleName_;
  std::string program_;
};

}  // namespace certificationtest
