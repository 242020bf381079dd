#pragma once
// What the customer journeys share: the client-order fixture with the real
// XunHuPay module program installed as a payment method whose gateway is the
// fake on 127.0.0.1, a customer who signs in with a password, and the
// gateway's side of a payment: once the payer has paid, it posts its signed
// notification to the module endpoint by itself.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "baselib/common/sanitiser.h"
#include "baselib/encryption/password.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/client_order_support.h"
#include "tests/zdbilling/xunhupay_gateway.h"

namespace zdbilling::servicetest {

inline constexpr int kPayMethod = 9502;
inline constexpr const char* kAppId = "201906120001";
inline constexpr const char* kAppSecret = "journey-app-secret-7f3a";
inline constexpr const char* kPaymentEndpoint = "/modules/payment/XunHuPay/mapi.go";

// Posts a notification to the module endpoint as the gateway does; the
// endpoint's answer.
inline std::string PostNotification(int port, const zdtest::FakeXunHuPay::Fields& fields) {
  zdtest::HttpReply reply = zdtest::SendHttp(
      port,
      zdtest::Call("POST", kPaymentEndpoint, {{"Content-Type", "application/x-www-form-urlencoded"}},
                   zdtest::FakeXunHuPay::Body(fields), moduletest::kMainHost),
      std::chrono::seconds(60));
  return reply.error.empty() ? reply.body : "transport: " + reply.error;
}

// The payer pays every payment order the gateway takes: once the panel has
// recorded the top-up the order is for, the gateway posts its notification.
class PayingGateway {
 public:
  PayingGateway(const zdtest::FakeXunHuPay& gateway, int panelPort)
      : gateway_(gateway), port_(panelPort), thread_([this] { Watch(); }) {}
  ~PayingGateway() {
    stop_ = true;
    thread_.join();
  }
  PayingGateway(const PayingGateway&) = delete;
  PayingGateway& operator=(const PayingGateway&) = delete;

  // The module endpoint's answers to the notifications, once n of them
  // are in (the panel may show the booking before the answer is back), or
  // what came within 30 seconds.
  std::vector<std::string> Answers(size_t n) const {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (answers_.size() >= n) return answers_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
  }

 private:
  void Watch() {
    size_t handled = 0;
    while (!stop_) {
      if (gateway_.Orders() > handled) {
        const auto order = gateway_.LastOrder();
        // The order number is the fourth piece of the order reference.
        std::string reference = zdtest::FakeXunHuPay::Get(order, "trade_order_id");
        std::vector<std::string> pieces;
        for (size_t at = 0, cut;; at = cut + 1) {
          cut = reference.find('_', at);
          pieces.push_back(reference.substr(at, cut == std::string::npos ? std::string::npos : cut - at));
          if (cut == std::string::npos) break;
        }
        const std::string number = pieces.size() > 3 ? pieces[3] : "";
        bool recorded = false;
        for (int i = 0; i < 300 && !stop_ && !recorded; ++i) {
          recorded = baselib::mysql::SingleValue("SELECT COUNT(*) FROM pays WHERE orderid=?", {number}) == "1";
          if (!recorded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (recorded) {
          std::string answer = PostNotification(port_, zdtest::FakeXunHuPay::Notification(order, kAppSecret));
          std::lock_guard<std::mutex> lock(mu_);
          answers_.push_back(answer);
        }
        handled = gateway_.Orders();
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  const zdtest::FakeXunHuPay& gateway_;
  int port_;
  mutable std::mutex mu_;
  std::vector<std::string> answers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: started once the rest exists
};

class JourneyTest : public ClientOrderTest {
 protected:
  void SetUp() override {
    ClientOrderTest::SetUp();
    fs::path exe = fs::path(zdtest::WorkDir()) / "bin/XunHuPay";
    if (!fs::exists(fs::symlink_status(exe))) fs::create_symlink(XUNHUPAY_MODULE, exe);
    fs::create_directories(fs::path(zdtest::WorkDir()) / "static/modules/payment/XunHuPay");
    zdtest::SetMember("access_control", "vcode_login_graph", "0");
    nlohmann::json config = {{"appid", kAppId}, {"appsecret", kAppSecret}, {"paytype", "0"},
                             {"gateway", gateway_.Base()}};
    Record(kPayMethod, 1, kPaymentEndpoint, "1", config.dump());
    Sql("UPDATE sysconfig SET name='迅虎支付', remark='微信/支付宝扫码', sort=1 WHERE id=?", {kPayMethod});
  }

  // A customer who signs in with this password.
  static void Customer(int id, const std::string& balance, const std::string& password) {
    User(id, balance);
    Sql("UPDATE users SET password=? WHERE id=?",
        {baselib::encryption::HashPassword(baselib::common::ConvertString(password)), id});
  }

  zdtest::FakeXunHuPay gateway_;
};

}  // namespace zdbilling::servicetest
