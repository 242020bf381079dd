// The coupon check of the order page through the real server, as a
// stranger who would enumerate codes tries it: a visitor learns only valid
// or not, failed checks are throttled per address, and a signed-in customer
// still gets the discount his order page shows.
#include <gtest/gtest.h>

#include "baselib/common/time_forms.h"
#include "baselib/network/remote_ip.h"
#include "tests/zdbilling/client_area_support.h"
#include "web/Ajax/ajax.h"
#include "zdbilling/area_handlers.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using zdtest::Visitor;

class CouponCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdtest::SetUpClientArea("enKey = coupon-check-test-key");
    RegisterAreaHandlers();
    const std::string later = std::to_string(baselib::common::Get_timestamp() + 86400);
    ASSERT_EQ(ExecuteSql("INSERT INTO coupons (code, type, climit, discount, etime, remark, config) VALUES "
                         "('SPRING-42', 1, 7, 15, ?, 'spring sale', "
                         "'{\"pids\":\"-1\",\"utypes\":\"-1\",\"limit_order\":\"1\"}'), "
                         "('OLD-1', 1, 7, 15, 0, 'gone', '{\"pids\":\"-1\",\"utypes\":\"-1\",\"limit_order\":\"1\"}')",
                         {later}),
              "");
  }
  void SetUp() override {
    server = zdtest::StartProcessServer();
    Ajax::CouponCheckThrottle().Reset();
    // The visitors come through a proxy on loopback that names their addresses.
    ASSERT_EQ(baselib::network::SetTrustedProxies("127.0.0.1"), "");
  }
  void TearDown() override { baselib::network::SetTrustedProxies(""); }

  // The reply without the sign-in script a visitor's cookie check writes first.
  static std::string Check(Visitor& v, const std::string& code) {
    std::string body = v.Get("/rConsole?c=ajax&dt=couponcode&p1=" + code + "&p2=order_1_1_1_0_50").body;
    size_t end = body.rfind("</script>\n");
    return end == std::string::npos ? body : body.substr(end + 10);
  }

  std::unique_ptr<LocalServer> server;
};

TEST_F(CouponCheckTest, AVisitorLearnsOnlyValidOrNot) {
  Visitor v(*server, "10.20.0.1");
  EXPECT_EQ(Check(v, "SPRING-42"), "0");  // no discount, no uses left
  EXPECT_EQ(Check(v, "OLD-1"), "-1|Invalid coupon code");  // expired looks like unknown
  EXPECT_EQ(Check(v, "NO-SUCH"), "-1|Invalid coupon code");
}

TEST_F(CouponCheckTest, FailedChecksAreThrottledPerAddress) {
  Visitor guesser(*server, "10.20.0.2");
  for (int i = 0; i < Ajax::kCouponCheckMaxFailures; ++i) {
    ASSERT_EQ(Check(guesser, "GUESS-" + std::to_string(i)), "-1|Invalid coupon code") << i;
  }
  // At the limit even a right code gets no answer from that address.
  EXPECT_EQ(Check(guesser, "SPRING-42"), Ajax::kCouponCheckThrottled);
  Visitor other(*server, "10.20.0.3");
  EXPECT_EQ(Check(other, "SPRING-42"), "0");
  // A signed-in customer is throttled by his address too.
  zdtest::AddCustomer("cora", "Cora-pass1", "cora@shop.test", "13900000077");
  Visitor customer(*server, "10.20.0.2");
  ASSERT_EQ(customer.Post("/process?c=login", {{"username", "cora"}, {"password", "Cora-pass1"}}).body,
            "0|rConsole?c=");
  EXPECT_EQ(Check(customer, "SPRING-42"), Ajax::kCouponCheckThrottled);
}

TEST_F(CouponCheckTest, ASignedInCustomerGetsTheDiscount) {
  zdtest::AddCustomer("dave", "Dave-pass1", "dave@shop.test", "13900000078");
  Visitor customer(*server, "10.20.0.4");
  ASSERT_EQ(customer.Post("/process?c=login", {{"username", "dave"}, {"password", "Dave-pass1"}}).body,
            "0|rConsole?c=");
  const std::string reply = Check(customer, "SPRING-42");
  EXPECT_TRUE(reply.starts_with("0|{")) << reply;
  EXPECT_NE(reply.find("\"discount\":\"15.00\""), std::string::npos) << reply;
  EXPECT_EQ(Check(customer, "OLD-1"), "-1|The coupon code is expired");
}

}  // namespace
}  // namespace zdbilling
