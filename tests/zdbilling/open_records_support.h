#pragma once
// What the tests of the open money records share (held upgrades, unsure
// orders, open removals): a killer of database connections at chosen
// statements, the status task's pass over the records, and their count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/module_fixture.h"
#include "tests/zdbilling/service_order_support.h"
#include "web/rService/rservice.h"
#include "zdbilling/tools/money_check.h"

namespace zdbilling::servicetest {

// Kills the database connection of every statement a trap holds: the trap
// triggers sleep in the statement named by a row of `trap` (hold: an open
// record is written, as an upgrade's charge is held; note: an open record
// is changed, as an order's record takes the module's answer; finish: an
// open record is removed, as a hold ends or a booking claims its record),
// and the watcher kills every session of the test's database that sleeps.
class ConnectionKiller {
 public:
  ConnectionKiller() {
    for (const char* ddl : {
             "CREATE TABLE IF NOT EXISTS trap (step VARCHAR(20) PRIMARY KEY) ENGINE=InnoDB",
             "CREATE TRIGGER IF NOT EXISTS trap_hold BEFORE INSERT ON userfield FOR EACH ROW BEGIN "
             "IF NEW.type = 12 AND (SELECT COUNT(*) FROM trap WHERE step = 'hold') > 0 THEN SET @slept = SLEEP(30); "
             "END IF; END",
             "CREATE TRIGGER IF NOT EXISTS trap_finish BEFORE DELETE ON userfield FOR EACH ROW BEGIN "
             "IF OLD.type = 12 AND (SELECT COUNT(*) FROM trap WHERE step = 'finish') > 0 THEN SET @slept = SLEEP(30); "
             "END IF; END",
             "CREATE TRIGGER IF NOT EXISTS trap_note BEFORE UPDATE ON userfield FOR EACH ROW BEGIN "
             "IF OLD.type = 12 AND (SELECT COUNT(*) FROM trap WHERE step = 'note') > 0 THEN SET @slept = SLEEP(30); "
             "END IF; END",
             "DELETE FROM trap",
         }) {
      EXPECT_EQ(zdtest::AdminExec(ddl), "") << ddl;
    }
    watcher_ = std::thread([this] {
      while (!stop_) {
        auto sleeping = baselib::mysql::ExecuteSqlRs(
            "SELECT ID AS id FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep' AND DB = DATABASE()");
        for (auto& row : sleeping.rows) {
          if (zdtest::AdminExec("KILL CONNECTION " + row["id"]).empty()) ++kills_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~ConnectionKiller() {
    stop_ = true;
    watcher_.join();
    zdtest::AdminExec("DELETE FROM trap");
  }
  void Arm(const std::string& step) { EXPECT_EQ(zdtest::AdminExec("INSERT INTO trap (step) VALUES ('" + step + "')"), ""); }
  void Disarm() { EXPECT_EQ(zdtest::AdminExec("DELETE FROM trap"), ""); }
  int kills() const { return kills_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> kills_{0};
  std::thread watcher_;
};

inline std::string SettleHeld() { return TaskPass(rService::SettleHeldUpgrades); }

// The books as zdmoneycheck audits them, against the counters taken before
// the test's operations: no break.
inline moneycheck::Baseline BooksBaseline() {
  std::string error;
  moneycheck::Baseline baseline = moneycheck::TakeBaseline(error);
  EXPECT_EQ(error, "");
  return baseline;
}
inline void ExpectBooksHold(const moneycheck::Baseline& baseline) {
  const moneycheck::Report report = moneycheck::Check(&baseline);
  EXPECT_EQ(report.error, "");
  EXPECT_TRUE(report.breaks.empty()) << moneycheck::ReportText(report);
}

inline std::string Holds() { return baselib::mysql::SingleValue("SELECT COUNT(*) FROM userfield WHERE type=12"); }

}  // namespace zdbilling::servicetest
