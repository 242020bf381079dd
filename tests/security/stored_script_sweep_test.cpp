// Stored scripts over the whole server: every free-text column of every
// table gets payloads (script tags, event handlers, `javascript:` addresses,
// quote and tag breakouts), in rows of their own and in the customer's own
// profile, as a customer or staff member could have written them, and the
// columns product modules fill in a service (`config`, `name`, `ssip`,
// `ssips`); then every page of every word (as the sweep enumerator finds
// them), and every page that takes an `id` with the seeded rows' ids, is
// opened in headless Chromium as the administrator, the customer and a
// visitor. No
// dialog may open and no followed address may run a payload.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "baselib/mysql/mysql.h"
#include "tests/security/sweep_fixture.h"
#include "tests/support/browser.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace zdsweep {
namespace {

using baselib::mysql::ExecuteSql;

constexpr char kMarker[] = "alert(71)";
constexpr char kDialogText[] = "71";
const std::vector<std::string> kPayloads = {
    "<script>alert(71)</script>",
    "\"><svg onload=alert(71)>",
    "'><svg onload=alert(71)>",
    "javascript:alert(71)",
    "';alert(71);//",
    "\";alert(71);//",
    "</script><svg onload=alert(71)>",
    "</textarea><svg onload=alert(71)>",
    "<img src=x onerror=alert(71)>",
    "`-alert(71)-`",
    "<svg onload=alert(71)>",
    "\\\";alert(71);//",
};

// Text columns that hold structure rather than text a person wrote (JSON
// settings, secrets, sign-in names): a payload there breaks the fixture,
// not the page.
const std::set<std::string> kStructured = {"config", "value", "data", "password", "adminps", "apikey", "username",
                                           "salt", "session", "token"};

// The payload for the n-th cell that fits its column; "" when none fits.
std::string PayloadFor(size_t n, long long maxLength) {
  for (size_t i = 0; i < kPayloads.size(); ++i) {
    const std::string& p = kPayloads[(n + i) % kPayloads.size()];
    if (maxLength <= 0 || static_cast<long long>(p.size()) <= maxLength) return p;
  }
  return "";
}

struct Seeded {
  int cells = 0;
  std::set<std::string> payloads;
  std::map<std::string, std::string> firstNewId;  // table -> id of its first seeded row
};

// Two new rows in every table with an id, their text columns filled with
// payloads and any user column pointing at the customer; and the customer's
// own profile.
Seeded SeedPayloads(const std::string& customerId) {
  Seeded seeded;
  auto columns = baselib::mysql::ExecuteSqlRs(
      "SELECT TABLE_NAME AS t, COLUMN_NAME AS c, DATA_TYPE AS d, IFNULL(CHARACTER_MAXIMUM_LENGTH, 0) AS n "
      "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() ORDER BY TABLE_NAME, ORDINAL_POSITION");
  EXPECT_EQ(columns.error, "");
  std::map<std::string, std::vector<baselib::mysql::Row>> byTable;
  for (auto& row : columns.rows) byTable[row["t"]].push_back(row);
  size_t n = 0;
  for (auto& [table, cols] : byTable) {
    if (table == "sysconfig") continue;  // settings: JSON the site needs to start
    bool hasId = false;
    for (auto& c : cols) hasId |= c["c"] == "id";
    if (!hasId) continue;
    // Identifiers come from the database's own catalogue, never from a request.
    const std::string quoted = "`" + table + "`";
    const std::string first = baselib::mysql::SingleValue("SELECT IFNULL(MAX(id), 0) FROM " + quoted);
    if (!ExecuteSql("INSERT INTO " + quoted + " () VALUES ()").empty()) continue;
    (void)ExecuteSql("INSERT INTO " + quoted + " () VALUES ()");
    seeded.firstNewId[table] = baselib::mysql::SingleValue("SELECT MIN(id) FROM " + quoted + " WHERE id > " + first);
    const bool isUsers = table == "users";
    for (auto& c : cols) {
      const std::string& name = c["c"];
      const std::string& type = c["d"];
      const std::string where = " WHERE id > " + first + (isUsers ? " OR id = " + customerId : "");
      if ((name == "userid" || name == "uid") && !isUsers) {
        (void)ExecuteSql("UPDATE " + quoted + " SET `" + name + "` = ? WHERE id > " + first, {customerId});
        continue;
      }
      if (type.find("char") == std::string::npos && type.find("text") == std::string::npos) continue;
      if (kStructured.count(name)) continue;
      std::string payload = PayloadFor(n++, std::stoll(c["n"]));
      if (payload.empty()) continue;
      std::string err = ExecuteSql("UPDATE " + quoted + " SET `" + name + "` = ?" + where, {payload});
      if (err.empty()) {
        seeded.cells += isUsers ? 3 : 2;
        seeded.payloads.insert(payload);
      }
    }
  }
  return seeded;
}

// What product modules and upstream panels fill in a service (its `config`,
// `name`, `ssip`, `ssips`): payloads inside a JSON object, as a bare text,
// and with a backslash and a lone line feed that once broke the page's JSON.
// The seeded services belong to a seeded product of a seeded group and type,
// so that their detail pages render.
void SeedModuleFilledColumns(Seeded& seeded) {
  const auto& id = seeded.firstNewId;
  for (const char* table : {"services", "products", "productgroup", "producttype"}) {
    ASSERT_TRUE(id.count(table)) << table;
  }
  ASSERT_EQ(ExecuteSql("UPDATE productgroup SET ptid = ? WHERE id >= ?", {id.at("producttype"), id.at("productgroup")}),
            "");
  ASSERT_EQ(ExecuteSql("UPDATE products SET pgid = ?, price = '{\"cycle\":\"1\"}' WHERE id >= ?",
                       {id.at("productgroup"), id.at("products")}),
            "");
  const std::string sid = id.at("services");
  const std::string next = std::to_string(std::stoll(sid) + 1);
  const std::string inJson = R"({"panel":"</script><svg onload=alert(71)>","path":"C:\\new","note":"<img src=x onerror=alert(71)>"})";
  ASSERT_EQ(ExecuteSql("UPDATE services SET pid = ?, config = ?, name = ?, ssip = ?, ssips = ? WHERE id = ?",
                       {id.at("products"), inJson, "</script><svg onload=alert(71)>\\ and\na line feed",
                        "'><svg onload=alert(71)>", "</script><script>alert(71)</script>", sid}),
            "");
  ASSERT_EQ(ExecuteSql("UPDATE services SET pid = ?, config = ? WHERE id = ?",
                       {id.at("products"), "</script><svg onload=alert(71)>", next}),
            "");
  seeded.cells += 6;
}

TEST(StoredScriptSweep, NoStoredPayloadRunsInAnyPage) {
  if (!zdtest::BrowserAvailable()) GTEST_SKIP() << zdtest::kBrowserMissing;
  SweepServer sweep;
  ASSERT_NO_FATAL_FAILURE(sweep.Start());
  nlohmann::json targets = EnumerateTargets(sweep);
  Seeded seeded = SeedPayloads(sweep.customer.id);
  ASSERT_GT(seeded.cells, 0);
  ASSERT_NO_FATAL_FAILURE(SeedModuleFilledColumns(seeded));
  // Detail pages take the id of a row: the seeded rows of the tables that
  // have one, and the customer's own.
  std::set<std::string> detailIds = {sweep.customer.id};
  for (const char* table : {"services", "tickets", "news", "products", "usercertifi", "pays", "coupons", "giftcard"}) {
    if (seeded.firstNewId.count(table)) detailIds.insert(seeded.firstNewId[table]);
  }

  nlohmann::json pages = nlohmann::json::array();
  std::set<std::string> seen;
  auto add = [&](const std::string& url, const std::string& party) {
    if (seen.insert(party + " " + url).second) pages.push_back({{"url", sweep.base() + url}, {"party", party}});
  };
  // The hook's own check: a page that runs a payload must be seen doing it.
  const std::string control = std::string("data:text/html,<script>") + kMarker + "</script>";
  pages.push_back({{"url", control}, {"party", "visitor"}});
  for (const char* front : {"/", "/news.html", "/client", "/client?c=reg"}) add(front, "visitor");
  for (const auto& t : targets) {
    if (t["door"] == "api" || t["method"] != "GET") continue;
    std::map<std::string, std::string> fixed = t["fixed"].get<std::map<std::string, std::string>>();
    std::string url = t["path"].get<std::string>() + (fixed.empty() ? "" : "?" + Encode(fixed));
    add(url, t["party"]);
    if (t["party"] == "customer") add(url, "admin");
    bool takesId = false;
    for (const auto& name : t["params"]) takesId |= name == "id";
    if (!takesId) continue;
    for (const std::string& id : detailIds) {
      fixed["id"] = id;
      const std::string detail = t["path"].get<std::string>() + "?" + Encode(fixed);
      add(detail, t["party"]);
      if (t["party"] == "customer") add(detail, "admin");
    }
  }
  nlohmann::json cookies = {{"visitor", nlohmann::json::array()},
                            {"admin", zdtest::PlaywrightCookies(sweep.Cookies(sweep.admin))},
                            {"customer", zdtest::PlaywrightCookies(sweep.Cookies(sweep.customer))}};
  const std::string params = zdtest::WorkDir() + "/stored-script-sweep.json";
  zdtest::WriteFile(params,
                    nlohmann::json{{"pages", pages}, {"cookies", cookies}, {"marker", kMarker}, {"lanes", 2}}.dump());
  zdtest::ProgramRun run =
      zdtest::RunProgram({"node", zdtest::SourceDir() + "/tests/browser/stored_script_sweep.js", params});
  nlohmann::json result = zdtest::LastJsonLine(run.output);
  ASSERT_TRUE(result.is_object()) << run.output;
  // The pages' own messages (a refusal, "not found") are dialogs too; a
  // payload's dialog says its number.
  nlohmann::json payloadDialogs = nlohmann::json::array();
  int controlDialogs = 0;
  for (const auto& d : result["dialogs"]) {
    if (d["url"] == control) {
      ++controlDialogs;
    } else if (d["message"] == kDialogText) {
      payloadDialogs.push_back(d);
    }
  }
  ASSERT_EQ(controlDialogs, 1) << "the dialog hook missed the control page: " << run.output;
  std::cout << "[stored-script sweep] " << seeded.payloads.size() << " payloads in " << seeded.cells
            << " stored cells (module-filled service columns among them); " << detailIds.size()
            << " row ids for detail pages; " << result["pages"] << " pages opened (" << result["shown"]
            << " showing a payload as text), " << payloadDialogs.size()
            << " payload dialogs (" << result["dialogs"].size() << " dialogs in all), "
            << result["scriptLinks"].size() << " script addresses, " << result["failed"].size()
            << " pages not loaded\n";
  EXPECT_EQ(result["pages"].get<size_t>(), pages.size()) << result["failed"].dump(1);
  EXPECT_EQ(payloadDialogs.size(), 0u) << payloadDialogs.dump(1);
  EXPECT_EQ(result["scriptLinks"].size(), 0u) << result["scriptLinks"].dump(1);
  // The payloads reach pages (shown as text): the sweep tests something.
  EXPECT_GT(result["shown"].get<int>(), 0);
}

}  // namespace
}  // namespace zdsweep
