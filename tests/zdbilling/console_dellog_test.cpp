// The deletion log lists what was removed: services removed by hand (as the
// console removes them, forced) and by the removal task, through the
// service removal with the real demo product module, then shown and
// filtered by the console's deletion-log page.
#include "baselib/common/time_forms.h"
#include "tests/zdbilling/service_order_support.h"
#include "web/rAdmin/system_log_forms.h"

namespace zdbilling::servicetest {
namespace {

// Calls the removal and the log page as plain functions, each with a request built by hand, so no
// server runs and a test judges by the returned text. Services are inserted straight into the
// table, removed through rService::Action and then looked for in the HTML of rAdmin::DellogForm.
class ConsoleDellogTest : public ServiceOrderTest {
 protected:
  void SetUp() override {
    ServiceOrderTest::SetUp();
    // Emptied so that a search for an absent id cannot hit a row left by an earlier test.
    Sql("DELETE FROM dellogs");
    // Without overwrite_existing the copy would fail on files that an earlier SetUp had put there.
    fs::copy(zdtest::SourceDir() + "/templates", zdtest::WorkDir() + "/templates",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ZD::ClearIsCacheValue("");
  }

  // ips holds the further addresses, separated by commas; ip is the main one. The start time also
  // fills the time column. The raw insert bypasses the ordering code, so the user's vcount is
  // raised by hand to match.
  int Service(int user, int product, const std::string& ip, const std::string& ips, int64_t stime, int64_t etime) {
    auto id = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO services (userid, pid, ptid, ssid, ssip, ssips, stime, etime, name, status, time) "
        "VALUES (?, ?, ?, 7, ?, ?, ?, ?, 'web', 0, ?)",
        {user, product, kType, ip, ips, stime, etime, stime});
    // EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(id.error, "");
    Sql("UPDATE users SET vcount=vcount+1 WHERE id=?", {user});
    return static_cast<int>(id.insertId);
  }

  // The map is taken by value: Action gets a pointer to this copy, so the caller's values stay as
  // they were.
  std::string Remove(StringMap map) {
    baselib::http::Request r;
    r.method = "POST";
    r.host = moduletest::kMainHost;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    return rService::Action(w, r, "del", &map);
  }

  std::string DellogPage(const std::vector<std::pair<std::string, std::string>>& query) {
    baselib::http::Request r;
    r.method = "GET";
    for (const auto& [k, v] : query) r.query[k] = {v};
    baselib::http::ResponseWriter w;
    return rAdmin::DellogForm("dellog", "1", w, r);
  }
};

TEST_F(ConsoleDellogTest, TheLogListsEveryRemovedService) {
  User(120, "0");
  Product(320, R"({"cycle":"1","price":"10"})");
  const int64_t now = baselib::common::Get_timestamp();
  // A 30-day term, 5 days gone and 25 left: no service here has expired, and both removals pass
  // forceDelete.
  const int64_t stime = now - 5 * 86400, etime = now + 25 * 86400;
  const int byHand = Service(120, 320, "192.0.2.10", "192.0.2.11,192.0.2.12", stime, etime);
  const int byTask = Service(120, 320, "198.51.100.20", "", stime, etime);
  const int kept = Service(120, 320, "203.0.113.30", "", stime, etime);
  ASSERT_EQ(Remove({{"serviceid", std::to_string(byHand)}, {"returnBalance", "0"}, {"forceDelete", "1"},
                    {"logDes", "管理员删除"}}),
            "0|0");
  ASSERT_EQ(Remove({{"serviceid", std::to_string(byTask)}, {"returnBalance", "0"}, {"forceDelete", "1"},
                    {"autoRemove", "1"}}),
            "0|0");

  const std::string all = DellogPage({});
  // The whole cell is matched up to its closing tag, so that id 12 is not found inside 120.
  const std::string hand = "<td class=\"ct\" name=\"serviceid\">" + std::to_string(byHand) + "</td>";
  const std::string task = "<td class=\"ct\" name=\"serviceid\">" + std::to_string(byTask) + "</td>";
  EXPECT_NE(all.find(hand), std::string::npos) << all;
  EXPECT_NE(all.find(task), std::string::npos) << all;
  EXPECT_EQ(all.find("<td class=\"ct\" name=\"serviceid\">" + std::to_string(kept) + "</td>"), std::string::npos);
  // Its addresses, its times as local dates, and how it went.
  EXPECT_NE(all.find("<td class=\"ct\" name=\"useips\">192.0.2.10,192.0.2.11,192.0.2.12</td><td>" +
                     baselib::common::ConvertInt64ToTime2(stime) + "</td><td>" +
                     baselib::common::ConvertInt64ToTime2(etime) + "</td>"),
            std::string::npos)
      << all;
  // Status 1 selects the removal made without autoRemove, status 0 the one made with it.
  const std::string manual = DellogPage({{"status", "1"}});
  EXPECT_NE(manual.find(hand), std::string::npos);
  EXPECT_EQ(manual.find(task), std::string::npos);
  // Part of an address is enough for the filter: 198.51.100 finds 198.51.100.20.
  const std::string automatic = DellogPage({{"status", "0"}, {"useips", "198.51.100"}});
  EXPECT_NE(automatic.find(task), std::string::npos);
  EXPECT_EQ(automatic.find(hand), std::string::npos);
  EXPECT_NE(DellogPage({{"userid", "120"}, {"serviceid", std::to_string(byHand)}}).find(hand), std::string::npos);
  EXPECT_EQ(DellogPage({{"userid", "121"}}).find(hand), std::string::npos);
}

}  // namespace
}  // namespace zdbilling::servicetest
