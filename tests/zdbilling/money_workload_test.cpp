// The random workload on the books (money_workload.h) for a bounded time:
// the server answers every call, the audit finds nothing broken and every
// paid top-up is credited once. ZD_WORKLOAD_SECONDS lengthens it (bench/).
#include <iostream>

#include "tests/zdbilling/money_workload.h"

namespace zdbilling::servicetest {
namespace {

TEST_F(MoneyWorkloadTest, RandomWorkloadKeepsTheBooks) {
  WorkloadOptions options;
  options.customers = Customers();
  options.duration = Duration(30);
  options.seed = Seed();
  const moneycheck::Baseline baseline = Baseline();
  MoneyWorkload workload(server_->port(), gateway_, options);
  const WorkloadFigures figures = workload.Run(baseline);
  std::cout << "workload seed " << options.seed << "\n" << figures.Text() << std::flush;

  EXPECT_EQ(figures.audit.error, "");
  EXPECT_EQ(figures.Breaks(), 0) << figures.Text();
  EXPECT_EQ(figures.Transport(), 0) << figures.Text();
  // The run did what it is for: money moved every way.
  for (const char* kind : {"order", "renew", "topup", "notify", "giftcard", "reseller order_service",
                           "reseller remove_service", "task"}) {
    auto it = figures.ops.find(kind);
    ASSERT_NE(it, figures.ops.end()) << kind << "\n" << figures.Text();
    EXPECT_GT(it->second.accepted, 0) << kind << "\n" << figures.Text();
  }
  // Upgrades need a service the status task has activated, withdrawals
  // commission a run has credited: tried, at least.
  for (const char* kind : {"upgrade", "commission run", "withdraw"}) {
    EXPECT_GT(figures.ops.count(kind), 0u) << kind << "\n" << figures.Text();
  }
}

}  // namespace
}  // namespace zdbilling::servicetest
