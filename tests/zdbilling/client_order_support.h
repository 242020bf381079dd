#pragma once
// What the client-area ordering tests share: the service-order fixture (the
// demo product module as a real program behind the real server) with the
// console and client area wired up and the default themes in place, login
// cookies for the fixture's host, and requests sent as a browser would.
// Every test ends with each balance equal to its journal.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "baselib/network/http_client.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/service_order_support.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/console_routes.h"

namespace zdbilling::servicetest {

class ClientOrderTest : public ServiceOrderTest {
 public:
  using Form = std::vector<std::pair<std::string, std::string>>;
  using Headers = std::vector<std::pair<std::string, std::string>>;

 protected:
  static void SetUpTestSuite() {
    ServiceOrderTest::SetUpTestSuite();
    RegisterConsoleHandlers();
    RegisterAreaHandlers();
    for (const char* dir : {"templates", "static"}) {
      fs::copy(zdtest::SourceDir() + "/" + dir, fs::path(zdtest::WorkDir()) / dir,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
  }

  void TearDown() override {
    ExpectJournalMatchesBalances();
    ServiceOrderTest::TearDown();
  }

  static std::string Body(const Form& form) {
    std::string body;
    for (const auto& [k, v] : form) {
      body += (body.empty() ? "" : "&") + baselib::network::QueryEscape(k) + "=" + baselib::network::QueryEscape(v);
    }
    return body;
  }

  // The login cookies of a user as the sign-in sets them for this host.
  static std::string Cookies(int id, const std::string& type = "0") {
    auto cookies = zdtest::LoginCookies(moduletest::kMainHost, "127.0.0.1", std::to_string(id),
                                        "buyer" + std::to_string(id), type);
    std::string header;
    for (const auto& [k, v] : cookies) header += (header.empty() ? "" : "; ") + k + "=" + v;
    return header;
  }

  // A request to the fixture's host with a Cookie header (may be empty).
  zdtest::HttpReply Send(const std::string& method, const std::string& target, const std::string& cookies,
                         const Form& form = {}, Headers headers = {}) {
    if (!cookies.empty()) headers.emplace_back("Cookie", cookies);
    std::string body;
    if (method == "POST") {
      headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      body = Body(form);
    }
    return zdtest::SendHttp(server_->port(), zdtest::Call(method, target, headers, body, moduletest::kMainHost),
                            std::chrono::seconds(60));
  }

  // A checkout as the order page posts it.
  std::string Checkout(int user, Form form, const std::string& type = "0", Headers headers = {}) {
    return Send("POST", "/rConsole?c=order&at=checkout", Cookies(user, type), form, std::move(headers)).body;
  }

  std::string ProductData(int user, int pid, const std::string& more = "") {
    return Send("GET", "/rConsole?c=order&at=product_data&pid=" + std::to_string(pid) + more, Cookies(user)).body;
  }
};

}  // namespace zdbilling::servicetest
