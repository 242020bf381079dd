// The random workload on the books with its database server killed
// (SIGKILL) half way and started again. The server must keep answering
// (while the database is away: "-1|" texts, no crash), come back to work by
// itself once the database is back, and the audit must find no operation
// left half done.
//
// It runs against a MariaDB instance of its own (money_fault_run.sh starts
// it and names its folder in ZD_FAULT_DB_DIR): killing the instance the
// other test binaries share would break them.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "tests/support/run_program.h"
#include "tests/zdbilling/money_workload.h"

namespace zdbilling::servicetest {
namespace {

using namespace std::chrono_literals;

std::string FaultDbDir() {
  const char* dir = std::getenv("ZD_FAULT_DB_DIR");
  return dir ? dir : "";
}

pid_t DatabasePid(const std::string& dir) {
  std::ifstream in(dir + "/mysqld.pid");
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

class MoneyFaultTest : public MoneyWorkloadTest {};

TEST_F(MoneyFaultTest, DatabaseKilledMidwayAndStartedAgain) {
  const std::string dir = FaultDbDir();
  ASSERT_FALSE(dir.empty()) << "run through money_fault_run.sh: it starts the instance this test may kill";
  const pid_t before = DatabasePid(dir);
  ASSERT_GT(before, 0);

  WorkloadOptions options;
  options.customers = Customers();
  options.duration = Duration(30);
  options.seed = Seed();
  const moneycheck::Baseline baseline = Baseline();
  MoneyWorkload workload(server_->port(), gateway_, options);

  std::string restart;
  bool killed = false;
  auto midway = [&] {
    std::this_thread::sleep_for(options.duration / 3);
    workload.FaultWindow(true);
    killed = kill(before, SIGKILL) == 0;
    for (int i = 0; i < 100 && kill(before, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
    // The database stays away for a while, the workload goes on.
    std::this_thread::sleep_for(4s);
    zdtest::ProgramRun started = zdtest::RunProgram({"bash", zdtest::SourceDir() + "/scripts/mariadb.sh", dir, "start"});
    restart = started.exitCode == 0 ? "started" : "start failed: " + started.output;
    workload.FaultWindow(false);
  };
  const WorkloadFigures figures = workload.Run(baseline, midway);
  std::cout << "workload seed " << options.seed << "\n"
            << figures.Text() << "while the database was away: " << figures.faultReplies << " replies, "
            << figures.faultMinusOne << " of them \"-1|\" texts, " << figures.faultOther << " others\n";
  for (const auto& sample : figures.faultOtherSamples) std::cout << "  other: " << sample << "\n";
  std::cout << std::flush;

  ASSERT_TRUE(killed);
  EXPECT_EQ(restart, "started");
  EXPECT_NE(DatabasePid(dir), before);
  // No crash: every call had an answer, during the outage too.
  EXPECT_EQ(figures.Transport(), 0) << figures.Text();
  EXPECT_GT(figures.faultMinusOne, 0);
  // Reconnected by itself: the same server books an order again.
  const std::string reply =
      Checkout(kFirstCustomer + 1, {{"pid", std::to_string(kHourly)}, {"cycle", "1"}});
  std::cout << "order after the restart: " << reply << std::endl;
  EXPECT_TRUE(reply.starts_with("0|") || reply == "-1|Lack of balance" || reply == "-1|Outstock") << reply;
  // Nothing half done.
  EXPECT_EQ(figures.audit.error, "");
  EXPECT_EQ(figures.Breaks(), 0) << figures.Text();
  const moneycheck::Report after = moneycheck::Check(&baseline);
  EXPECT_TRUE(after.breaks.empty()) << moneycheck::ReportText(after);
}

}  // namespace
}  // namespace zdbilling::servicetest
