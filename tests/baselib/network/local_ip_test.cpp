/*
 * Checks on the machine it runs on that the address picked as local is a parsable, non-loopback
 * IPv4 address in canonical text, and that the interface listing holds both it and a loopback
 * address.
 */
#include <gtest/gtest.h>

#include "baselib/network/ip_address.h"
#include "baselib/network/local_ip.h"

namespace baselib::network {
namespace {

TEST(GetLocalIp, NonLoopbackIPv4OrLocalhost) {
  std::string ip = GetLocalIp();
  if (ip == "localhost") GTEST_SKIP() << "this machine has no non-loopback IPv4 address";
  auto a = ParseIp(ip);
  ASSERT_TRUE(a.has_value()) << ip;
  EXPECT_TRUE(a->v4) << ip;
  EXPECT_FALSE(a->IsLoopback()) << ip;
  EXPECT_EQ(a->Text(), ip);
}

TEST(GetInterfaceAddresses, HoldsLoopbackAndTheLocalIp) {
  std::vector<IpAddress> all = GetInterfaceAddresses();
  bool loopback = false;
  bool local = false;
  std::string ip = GetLocalIp();
  for (const IpAddress& a : all) {
    loopback = loopback || a.IsLoopback();
    local = local || a.Text() == ip;
  }
  EXPECT_TRUE(loopback);
  // The fallback is a host name, so no entry's address text could equal it.
  if (ip != "localhost") {
    EXPECT_TRUE(local) << ip;
  }
}

}  // namespace
}  // namespace baselib::network
