// The console's gift cards, coupons and referral programme through the real
// server: a batch of 1000 cards that are all unique and all exported, the
// edit rules of cards and coupons, twenty concurrent saves of one coupon
// code, paying one payout request from twenty requests at once, the
// commission run, and the refusals (no right, GET, another site). After
// every test each balance equals its journal.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "baselib/common/time_forms.h"
#include "tests/zdbilling/client_area_support.h"
#include "tests/zdbilling/console_test_support.h"
#include "tests/zdbilling/service_invariants.h"
#include "web/rAdmin/giftcard_form.h"
#include "web/rAdmin/referral_form.h"

namespace zdbilling {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using zdtest::Count;
using zdtest::Form;
using zdtest::HeaderList;
using zdtest::HttpReply;

// An action sees only the dispatcher's script: the shell adds nothing to a
// request with `at`.
constexpr char kRefused[] =
    "<script type=\"text/javascript\">alert('No administrative privileges!');history.go(-1);</script>";

// The ids of a list page's rows, in order, joined by ",".
std::string RowIds(const std::string& page) {
  // Each list row opens with this mark followed by the record's id and a closing quote, so a row
  // marked tr12 yields "12". A page without rows gives an empty string.
  const std::string mark = "<tr id=\"tr";
  std::string ids;
  for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
    // The id runs from the end of the mark to the next quote. The comma goes in front of each id
    // but the first, so the order of the rows on the page can be compared as one string such as
    // "3,1".
    size_t start = at + mark.size();
    ids += (ids.empty() ? "" : ",") + page.substr(start, page.find('"', start) - start);
  }
  return ids;
}

// Five groups of four upper-case letters or digits joined by "-".
bool IsCardCode(const std::string& code) {
  // Five groups of four make 20 characters, and the four hyphens between them bring the length to
  // 24.
  if (code.size() != 24) return false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char ch = code[i];
    // With groups of four, the hyphens stand at indexes 4, 9, 14 and 19, which are those where i %
    // 5 is 4. Lower-case letters fail here, so a code has to be stored already in upper case.
    const bool ok = i % 5 == 4 ? ch == '-' : (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z');
    if (!ok) return false;
  }
  return true;
}

// Shared ground for the console tests. Tests send requests through Post and Get, which act as the
// administrator unless given other headers, then read the tables directly, because a reply of "0"
// often does not tell whether anything changed. TearDown checks the money journal after each test,
// so a test that books payments must leave balances and journal in agreement or name the exception
// in commissionOnly.
class MarketingTest : public ::testing::Test {
 protected:
  // Runs once for the suite. User type 12 stays for its whole length, as SetUp does not empty
  // usertype; its config holds just the "service" right, which makes the staff user an
  // administrator without the rights for these pages.
  static void SetUpTestSuite() {
    zdtest::SetUpClientArea("enKey = marketing-test-key");
    ASSERT_EQ(ExecuteSql("INSERT INTO usertype (utype, name, uttype, config) VALUES (12, '客服', 10, "
                         "'{\"service\":\"1\"}')"),
              "");
  }

  // Brings the tables back to a known state before each test. Rows are deleted here and not in
  // TearDown, so leftovers of a test that stopped halfway cannot reach the next one.
  void SetUp() override {
    server = zdtest::StartProcessServer();
    for (const char* table : {"giftcard", "coupons", "pays", "referralpay", "userfield", "consumers", "products",
                              "producttype", "logs"}) {
      ASSERT_EQ(ExecuteSql(std::string("DELETE FROM ") + table), "") << table;
    }
    ASSERT_EQ(ExecuteSql("DELETE FROM users WHERE username <> 'admin'"), "");
    // Removes the cap that one test stores, so that the others meet the default of 10000 cards.
    ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE type = 0 AND ename = 'giftcard_max_count'"), "");
    // Comes after the delete from sysconfig, so that a setting cached during an earlier test does
    // not outlive its row.
    ZD::ClearIsCacheValue("");
    adminId = SingleValue("SELECT id FROM users WHERE username = 'admin'");
    // The staff row is created anew for each test, since the delete above keeps nobody but admin.
    // Its id is therefore read back instead of being assumed.
    ASSERT_EQ(ExecuteSql("INSERT INTO users (username, name, utype) VALUES ('staff', 'Staff', 12)"), "");
    staffId = SingleValue("SELECT id FROM users WHERE username = 'staff'");
  }

  // googletest builds a new fixture for each test, so commissionOnly is empty here unless the test
  // itself filled it.
  void TearDown() override { servicetest::ExpectMoneyInvariants(commissionOnly); }

  // Joins the login cookies into one Cookie header of the form "a=1; b=2". Admin and Staff differ
  // just in the id and name passed here, so a different outcome between them comes from the user's
  // rights.
  static HeaderList AdminCookie(const std::string& id, const std::string& name) {
    std::string header;
    for (const auto& [k, v] : zdtest::LoginCookies("127.0.0.1", "127.0.0.1", id, name, "10")) {
      header += (header.empty() ? "" : "; ") + k + "=" + v;
    }
    return {{"Cookie", header}};
  }
  HeaderList Admin() const { return AdminCookie(adminId, "admin"); }
  HeaderList Staff() const { return AdminCookie(staffId, "staff"); }

  // The page name travels in the query and the form in the body. An empty header list means the
  // administrator, so a request without any sign-in cannot be sent this way.
  HttpReply Post(const std::string& c, const Form& form, HeaderList headers = {}) {
    if (headers.empty()) headers = Admin();
    return zdtest::PostForm(*server, "/rConsole?c=" + c, zdtest::FormBody(form), headers);
  }
  HttpReply Get(const std::string& query, HeaderList headers = {}) {
    if (headers.empty()) headers = Admin();
    return zdtest::Get(*server, "/rConsole?" + query, headers);
  }
  // n copies of one request at the same moment; their bodies.
  std::vector<std::string> AtOnce(int n, const std::function<HttpReply(int)>& send) {
    // Sized before the first thread starts. Each thread writes its own element and the vector
    // never grows, so no lock is needed.
    std::vector<std::string> bodies(n);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing i while the threads run.
    // The rest is captured by reference, which holds because the threads are joined before this
    // method returns. The send function runs on several threads at once and must not change shared
    // data.
    for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { bodies[i] = send(i).body; });
    for (auto& t : threads) t.join();
    return bodies;
  }

  std::unique_ptr<LocalServer> server;
  // Kept as text, since they go into cookies and are compared with logged strings.
  std::string adminId, staffId;
  // Referrers whose journal holds payouts of commission, which never was
  // balance.
  std::set<std::string> commissionOnly;
};

// ---------------------------------------------------------------- gift cards

TEST_F(MarketingTest, GeneratesAThousandUniqueCardsAndExportsThemAll) {
  HttpReply made = Post("giftcard", {{"at", "generate"}, {"count", "1000"}, {"amount", "50"},
                                     {"stime", "2026-01-01"}, {"etime", "2036-01-01"}});
  ASSERT_EQ(made.body, "0");
  // The reply "0" is also given when no card is made, as for a count of 0, so the rows themselves
  // have to be counted.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM giftcard"), 1000);
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT cardcode) FROM giftcard"), 1000);
  auto codes = baselib::mysql::ExecuteSqlRs("SELECT cardcode, amount, userid, status FROM giftcard");
  std::set<std::string> stored;
  for (auto& row : codes.rows) {
    EXPECT_TRUE(IsCardCode(row["cardcode"])) << row["cardcode"];
    EXPECT_EQ(row["amount"], "50.00");
    // Both columns joined: a fresh card has userid 0 and status 0, which together read "00".
    EXPECT_EQ(row["userid"] + row["status"], "00");
    stored.insert(row["cardcode"]);
  }

  HttpReply exported = Get("c=giftcard&at=exportcard");
  EXPECT_EQ(exported.Header("Content-Type"), "text/plain; charset=utf-8");
  std::istringstream lines(exported.body);
  std::set<std::string> listed;
  const std::string head = "充值卡号：";
  const std::string tail = " 面值：50.00 起始时间：2026-01-01 00:00:00 过期时间：2036-01-01 00:00:00";
  for (std::string l; std::getline(lines, l);) {
    // Stops the test at the first malformed line. The substr below relies on both ends being
    // present; on a line shorter than the head it would throw.
    ASSERT_TRUE(l.starts_with(head) && l.ends_with(tail)) << l;
    // What remains between head and tail is the code. The lengths are in bytes, which suits the
    // multi-byte Chinese text because both sides use the same encoding.
    listed.insert(l.substr(head.size(), l.size() - head.size() - tail.size()));
  }
  // Comparing the sets catches a card missing from the export as well as a code that was never
  // stored.
  EXPECT_EQ(listed, stored);
}

TEST_F(MarketingTest, GenerateChecksCountDaysAndTheCap) {
  // The cards field is the number of rows expected afterwards; storedAmount stays empty where no
  // card is made.
  struct Case {
    std::string count, amount, stime, etime, reply;
    int cards;
    std::string storedAmount;
  };
  // A count that is not a positive whole number makes nothing yet still answers "0". Dates are
  // refused when empty, when absent from the calendar (30 February), or for an end in the year
  // 2000. An amount must be a plain decimal: "+.5" is stored as 0.50, while "abc" and "1e9" become
  // 0.00 and the card is still made.
  const std::vector<Case> cases = {
      {"", "10", "2026-01-01", "2027-01-01", "0", 0, ""},
      {"0", "10", "2026-01-01", "2027-01-01", "0", 0, ""},
      {"-3", "10", "2026-01-01", "2027-01-01", "0", 0, ""},
      {"2.5", "10", "2026-01-01", "2027-01-01", "0", 0, ""},
      {"2", "10", "", "2027-01-01", "-1|Invalid time", 0, ""},
      {"2", "10", "2024-02-30", "2027-01-01", "-1|Invalid time", 0, ""},
      {"2", "10", "2026-01-01", "2000-01-01", "-1|Invalid time", 0, ""},
      {"2", "10", "2027-01-01", "2026-01-01", "0", 2, "10.00"},  // etime before stime: as posted
      {"1", "0.5", "2026-01-01", "2027-01-01", "0", 1, "0.50"},
      {"1", "+.5", "2026-01-01", "2027-01-01", "0", 1, "0.50"},
      {"1", "abc", "2026-01-01", "2027-01-01", "0", 1, "0.00"},
      {"1", "1e9", "2026-01-01", "2027-01-01", "0", 1, "0.00"},
      {"10001", "10", "2026-01-01", "2027-01-01", "-1|Not more than 10000 cards at once", 0, ""},
  };
  for (const auto& k : cases) {
    // Each case starts from an empty table, so the count below belongs to that case alone.
    ASSERT_EQ(ExecuteSql("DELETE FROM giftcard"), "");
    HttpReply r = Post("giftcard", {{"at", "generate"}, {"count", k.count}, {"amount", k.amount},
                                    {"stime", k.stime}, {"etime", k.etime}});
    EXPECT_EQ(r.body, k.reply) << k.count << " " << k.amount << " " << k.stime;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM giftcard"), k.cards) << k.count << " " << k.amount;
    // Without cards MAX(amount) is NULL, so there is no amount to compare.
    if (k.cards > 0) {
      EXPECT_EQ(SingleValue("SELECT MAX(amount) FROM giftcard"), k.storedAmount) << k.amount;
    }
  }
  // The cap is a setting.
  ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (type, ename, value) VALUES (0, 'giftcard_max_count', '3')"), "");
  // The new cap was written by SQL, behind the server's back, so the cache has to be emptied
  // before the next request.
  ZD::ClearIsCacheValue("");
  ASSERT_EQ(ExecuteSql("DELETE FROM giftcard"), "");
  // 4 is one above the cap and 3 is exactly on it, which shows that the cap itself is still
  // allowed. A batch above it is refused whole and not cut down to 3.
  EXPECT_EQ(Post("giftcard", {{"at", "generate"}, {"count", "4"}, {"amount", "1"}, {"stime", "2026-01-01"},
                              {"etime", "2027-01-01"}})
                .body,
            "-1|Not more than 3 cards at once");
  EXPECT_EQ(Post("giftcard", {{"at", "generate"}, {"count", "3"}, {"amount", "1"}, {"stime", "2026-01-01"},
                              {"etime", "2027-01-01"}})
                .body,
            "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM giftcard"), 3);
}

TEST_F(MarketingTest, CodesComeFromTheWholeAlphabet) {
  std::set<char> seen;
  // 400 codes of 20 letters or digits give 8000 draws over 36 symbols, about 222 for each. With
  // even draws, a symbol missing by chance is practically impossible, so this does not fail at
  // random.
  for (int i = 0; i < 400; ++i) {
    for (char ch : rAdmin::NewGiftcardCode()) seen.insert(ch);
  }
  EXPECT_EQ(seen.size(), 37u);  // 0-9, A-Z and "-"
}

TEST_F(MarketingTest, SaveDeleteAndExportOfCards) {
  // Fixed ids let the steps below address single cards. The steps build on one another and on
  // these four rows.
  ASSERT_EQ(ExecuteSql("INSERT INTO giftcard (id, cardcode, amount, stime, etime) VALUES "
                       "(3, 'AAAA-1111', 30, 1800000000, 1900000000), (4, 'BBBB-2222', 5, 1800000000, 1900000000), "
                       "(5, 'CCCC-3333', 20, 1800000000, 1900000000), (6, 'DDDD-4444', 1, 1800000000, 1900000000)"),
            "");
  struct Case {
    Form form;
    std::string reply, code, amount;
  };
  const Form days = {{"stime", "2026-01-01"}, {"etime", "2027-01-01"}};
  // Puts the action in front and the dates at the end, so the card code sits at index 2 of the
  // form, where the failure messages below take it from.
  auto with = [&](Form f) {
    f.insert(f.begin(), {"at", "save"});
    f.insert(f.end(), days.begin(), days.end());
    return f;
  };
  // The rows run in order on card 3, and code and amount give its state after each step. Spaces
  // and line breaks are removed and letters raised, so " aaaa-1111" is the card's own code and no
  // duplicate, while "bbbb-2222" belongs to card 4 and changes nothing. A negative or unreadable
  // amount becomes 0.00. Id 0 answers "0" but leaves card 3 alone, and a bad date keeps the
  // earlier values.
  const std::vector<Case> cases = {
      {with({{"id", "3"}, {"cardcode", " aaaa-1111\n"}, {"amount", "0.5"}}), "0", "AAAA-1111", "0.50"},
      {with({{"id", "3"}, {"cardcode", "bbbb-2222"}, {"amount", "5"}}), "-1|Duplicate data", "AAAA-1111", "0.50"},
      {with({{"id", "3"}, {"cardcode", "New Code 9"}, {"amount", "-5"}}), "0", "NEWCODE9", "0.00"},
      {with({{"id", "3"}, {"cardcode", "NEWCODE9"}, {"amount", "x"}}), "0", "NEWCODE9", "0.00"},
      {with({{"id", "3"}, {"cardcode", "NEWCODE9"}, {"amount", "1"}}), "0", "NEWCODE9", "1.00"},
      {with({{"id", "0"}, {"cardcode", "ZZZ"}, {"amount", "1"}}), "0", "NEWCODE9", "1.00"},
      {{{"at", "save"}, {"id", "3"}, {"cardcode", "X1"}, {"stime", "2026-02-30"}, {"etime", "2027-01-01"}},
       "-1|Invalid time", "NEWCODE9", "1.00"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Post("giftcard", k.form).body, k.reply) << k.form[2].second;
    EXPECT_EQ(SingleValue("SELECT cardcode FROM giftcard WHERE id = 3"), k.code) << k.form[2].second;
    EXPECT_EQ(SingleValue("SELECT amount FROM giftcard WHERE id = 3"), k.amount) << k.form[2].second;
  }
  // The column holds seconds since 1970. The expected value goes through the project's own
  // conversion, so the test does not depend on a fixed time zone offset.
  EXPECT_EQ(SingleValue("SELECT stime FROM giftcard WHERE id = 3"),
            std::to_string(baselib::common::ConvertStandardTimeToInt64("2026-01-01 00:00:00").value));

  // The export: free cards, cheapest first; a used card is left out.
  ASSERT_EQ(ExecuteSql("UPDATE giftcard SET userid = 9, status = 1 WHERE id = 6"), "");
  // By now card 3 costs 1.00, card 4 costs 5.00 and card 5 costs 20.00. Card 3 began at 30, so its
  // first place also shows that the export sorts by the saved amount.
  HttpReply exported = Get("c=giftcard&at=exportcard");
  EXPECT_EQ(exported.body.find("DDDD-4444"), std::string::npos);
  EXPECT_LT(exported.body.find("NEWCODE9"), exported.body.find("BBBB-2222"));
  EXPECT_LT(exported.body.find("BBBB-2222"), exported.body.find("CCCC-3333"));

  // Delete one, delete many (the values that are no number are dropped).
  EXPECT_EQ(Post("giftcard", {{"at", "del"}}).body, "0");
  // A delete without an id answers "0" but must leave the four cards in place.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM giftcard"), 4);
  // Sent without Post because the query needs an id of its own. Id 6 from the query and ids 3 and
  // 5 from the body are all deleted, "x" is dropped, and card 4 remains. Card 6 was marked as
  // used, so that state does not prevent deletion.
  EXPECT_EQ(zdtest::PostForm(*server, "/rConsole?c=giftcard&ids=6", "at=dels&ids=3&ids=x&ids=5", Admin()).body, "0");
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM giftcard"), "4");
  EXPECT_EQ(Post("giftcard", {{"at", "del"}, {"id", "4"}}).body, "0");
  // With no free card left, the export answers with a message in place of a list.
  EXPECT_EQ(Get("c=giftcard&at=exportcard").body, "没有可用的导出");
}

TEST_F(MarketingTest, CardListFiltersAndPages) {
  // Odd numbers cost 10 and even ones 20, so the filter on amount 10 finds 6 of the 12 cards.
  // Those 6 fit on one page while 12 need two.
  for (int i = 1; i <= 12; ++i) {
    ASSERT_EQ(ExecuteSql("INSERT INTO giftcard (id, cardcode, amount, stime, etime) VALUES (?, ?, ?, 1, 1)",
                         {i, "C" + std::to_string(i), i % 2 ? "10" : "20"}),
              "");
  }
  HttpReply page = Get("c=giftcard&amount=10");
  EXPECT_NE(page.body.find("共 6 条 / 1 页"), std::string::npos);
  page = Get("c=giftcard&userid=0");
  EXPECT_NE(page.body.find("共 12 条 / 2 页"), std::string::npos);
  // Card 12 is on the first page, so the newest cards come first.
  EXPECT_NE(page.body.find("<tr id=\"tr12\"><td class=\"ct\" name=\"checkids\">12</td>"), std::string::npos);
  // The page links carry the filters along, even an empty one, so that turning the page keeps the
  // same selection.
  EXPECT_NE(page.body.find("&amp;amount=&amp;page="), std::string::npos);
  // The code filter compares the whole code: a search by prefix would also find C10, C11 and C12
  // and report 4.
  page = Get("c=giftcard&cardcode=C1");
  EXPECT_NE(page.body.find("共 1 条"), std::string::npos);
}

// ---------------------------------------------------------------- coupons

TEST_F(MarketingTest, CouponEditRules) {
  const Form base = {{"at", "edit"}, {"etime", "2030-12-31 23:59:59"}};
  // The action and a valid end time go in front, so a case built this way can fail on its own
  // fields and not on the date.
  auto with = [&](Form f) {
    f.insert(f.begin(), base.begin(), base.end());
    return f;
  };
  EXPECT_EQ(Post("coupon", with({{"code", "SAVE10"}})).body, "0");
  // A coupon posted with nothing but a code gets these defaults: "0" for the order, renewal and
  // upgrade switches and the amount, "-1" for the cycle and per-user limits. The comparison is on
  // the exact text, so the order of the keys counts too.
  EXPECT_EQ(SingleValue("SELECT config FROM coupons WHERE code = 'SAVE10'"),
            R"({"limit_amount":"0","limit_cycle":"-1","limit_order":"0","limit_per_user":"-1","limit_renew":"0",)"
            R"("limit_upgrade":"0","pids":"","utypes":""})");
  // The overall limit is kept in a column of its own and not in the config text.
  EXPECT_EQ(SingleValue("SELECT climit FROM coupons WHERE code = 'SAVE10'"), "-1");

  struct Case {
    Form form;
    std::string reply;
  };
  const std::string id = SingleValue("SELECT id FROM coupons WHERE code = 'SAVE10'");
  // When code and date are both wrong the date error is reported, so the date is checked first.
  // SAVE10 without an id is a new coupon and collides; with its own id it is an update and may
  // keep its code. In that update "yes" is stored as "0" and "1" as "1".
  const std::vector<Case> cases = {
      {with({{"code", ""}}), "-1|Coupon code cannot be empty"},
      {{{"at", "edit"}, {"code", "X"}, {"etime", "2025-12-31"}}, "-1|Validity time error"},
      {{{"at", "edit"}, {"code", ""}, {"etime", ""}}, "-1|Validity time error"},
      {with({{"code", "SAVE10"}}), "-1|Coupon code already exists"},
      {with({{"id", id}, {"code", "SAVE10"}, {"limit_order", "yes"}, {"limit_renew", "1"}, {"climit", "5"}}), "0"},
  };
  for (const auto& k : cases) EXPECT_EQ(Post("coupon", k.form).body, k.reply) << k.form[2].second;
  // The refused cases added no row, and the save with an id changed the existing one instead of
  // inserting a second.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM coupons"), 1);
  auto row = baselib::mysql::ExecuteSqlRs("SELECT climit, config FROM coupons WHERE id = ?", {id}).rows.at(0);
  EXPECT_EQ(row["climit"], "5");
  EXPECT_NE(row["config"].find(R"("limit_order":"0")"), std::string::npos);
  EXPECT_NE(row["config"].find(R"("limit_renew":"1")"), std::string::npos);

  // A code of 60 characters is cut to 50, and the test of uniqueness sees the cut code.
  const std::string sixty(60, 'K');
  EXPECT_EQ(Post("coupon", with({{"code", sixty}})).body, "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM coupons WHERE code = ?", {std::string(50, 'K')}), 1);
  // The Z is character 61, beyond the cut, so this code becomes the same 50 letters as the one
  // before.
  EXPECT_EQ(Post("coupon", with({{"code", sixty + "Z"}})).body, "-1|Coupon code already exists");
}

TEST_F(MarketingTest, TwentySavesOfOneCodeAtOnceMakeOneCoupon) {
  // With a lookup followed by a separate, unguarded insert, several requests could find the code
  // free and each add a row. This test holds the server to deciding the winner once.
  std::vector<std::string> replies = AtOnce(20, [&](int) {
    return Post("coupon", {{"at", "edit"}, {"code", "RUSH"}, {"etime", "2030-12-31 23:59:59"}});
  });
  int ok = 0;
  for (const auto& r : replies) {
    if (r == "0") {
      ++ok;
    } else {
      // Losers must get the ordinary duplicate message; a database error passed through to the
      // reply would fail here.
      EXPECT_EQ(r, "-1|Coupon code already exists");
    }
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM coupons WHERE code = 'RUSH'"), 1);
}

TEST_F(MarketingTest, CouponDeleteIsAPostAndTakesItsCountersOnly) {
  ASSERT_EQ(ExecuteSql("INSERT INTO coupons (id, code, etime, config) VALUES (7, 'A7', 1, ''), (8, 'A8', 1, '')"), "");
  // Two counters belong to coupon 7 and one to coupon 8. The last row shares sid 7 but has type 0,
  // so a delete that looked at sid alone would take it as well.
  ASSERT_EQ(ExecuteSql("INSERT INTO userfield (userid, type, sid, name, value) VALUES "
                       "(1, 2, 7, 'A7', '1'), (2, 2, 7, 'A7', '3'), (1, 2, 8, 'A8', '1'), (1, 0, 7, 'x', '1')"),
            "");
  // A GET (a link from anywhere) deletes nothing.
  EXPECT_EQ(Get("c=coupon&at=del&id=7").body, "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM coupons"), 2);
  EXPECT_EQ(Post("coupon", {{"at", "del"}}).body, "0");
  EXPECT_EQ(Post("coupon", {{"at", "del"}, {"id", "7"}}).body, "0");
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(id) FROM coupons"), "8");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM userfield WHERE sid = 7 AND type = 2"), 0);
  // What is left is the counter of coupon 8 and the type 0 row.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM userfield"), 2);
}

TEST_F(MarketingTest, CouponListFilters) {
  ASSERT_EQ(ExecuteSql("INSERT INTO coupons (id, type, code, remark, etime) VALUES "
                       "(1, 2, 'SPRING', 'a', 1), (2, 2, 'X', 'summer sale', 1), (3, 1, 'SPRING2', '', 1), "
                       "(4, 0, 'Y', '', 1)"),
            "");
  struct Case {
    std::string query;
    std::string rows;
  };
  // The keyword finds part of the code or of the remark: SPRING also matches SPRING2, and "summer"
  // is found in a remark. An id overrides the other filters, since coupon 3 is of type 1 and "zz"
  // matches nothing, yet it is listed.
  const std::vector<Case> cases = {
      {"", "4,3,2,1"}, {"&type=2&kw=SPRING", "1"}, {"&type=2&kw=summer", "2"}, {"&id=3&type=2&kw=zz", "3"},
      {"&kw=SPRING", "3,1"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(RowIds(Get("c=coupon" + k.query).body), k.rows) << k.query;
  }
}

// ---------------------------------------------------------------- referral programme

TEST_F(MarketingTest, APayoutPaidFromTwentyRequestsAtOnceIsPaidOnce) {
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, name) VALUES (700, 'ref', 'Ref')"), "");
  ASSERT_EQ(ExecuteSql("INSERT INTO referralpay (id, userid, amount, payto, status, time, remark) VALUES "
                       "(41, 700, 150, 'acct@x', 0, 1, 'Withdraw [150] to Alipay [acct@x]')"),
            "");
  // A GET never pays.
  EXPECT_EQ(Get("c=referral&at=paid&rid=41").body, "");
  EXPECT_EQ(SingleValue("SELECT status FROM referralpay WHERE id = 41"), "0");

  // Two copies are the smallest race, twenty a crowded one.
  for (int copies : {2, 20}) {
    // Reopens the request and empties the journal, so that the second round can pay again and its
    // count starts at zero.
    ASSERT_EQ(ExecuteSql("UPDATE referralpay SET status = 0 WHERE id = 41"), "");
    ASSERT_EQ(ExecuteSql("DELETE FROM pays"), "");
    for (const auto& r : AtOnce(copies, [&](int) { return Post("referral", {{"at", "paid"}, {"rid", "41"}}); })) {
      // The requests that lose the race also answer "0", so the replies cannot show a double
      // payment. The single journal row checked below does.
      EXPECT_EQ(r, "0");
    }
    EXPECT_EQ(SingleValue("SELECT status FROM referralpay WHERE id = 41"), "1");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM pays WHERE type = -3"), 1) << copies;
    auto journal = baselib::mysql::ExecuteSqlRs("SELECT userid, amount, remark, status FROM pays").rows.at(0);
    EXPECT_EQ(journal["userid"] + " " + journal["amount"] + " " + journal["status"], "700 150.00 1");
    // The journal takes over the remark of the payout request word for word.
    EXPECT_EQ(journal["remark"], "Withdraw [150] to Alipay [acct@x]");
  }
  // Paying it again books nothing.
  EXPECT_EQ(Post("referral", {{"at", "paid"}, {"rid", "41"}}).body, "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pays"), 1);
  EXPECT_EQ(SingleValue("SELECT balance FROM users WHERE id = 700"), "0.00");
  // The payout is paid out of commission, not out of the balance: its
  // journal row moves no balance.
  commissionOnly = {"700"};
}

TEST_F(MarketingTest, FiguresSetByHandAndLogged) {
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, name) VALUES (700, 'ref', 'Ref')"), "");
  // Neither -1 nor the exponent form "1e9" is accepted as a figure, whereas -2 and 3.5 below are.
  // rcc sets the commission total and rpc the amount withdrawn.
  EXPECT_EQ(Post("referral", {{"at", "srpc"}, {"userid", "700"}, {"rcc", "-1"}, {"rpc", "3"}}).body,
            "-1|Invalid number");
  EXPECT_EQ(Post("referral", {{"at", "srpc"}, {"userid", "700"}, {"rcc", "1e9"}, {"rpc", "3"}}).body,
            "-1|Invalid number");
  EXPECT_EQ(Post("referral", {{"at", "srpc"}, {"userid", "700"}, {"rcc", "-2"}, {"rpc", "3.5"}}).body, "0");
  EXPECT_EQ(SingleValue("SELECT value FROM userfield WHERE userid = 700 AND name = 'commision_total'"), "-2");
  EXPECT_EQ(SingleValue("SELECT value FROM userfield WHERE userid = 700 AND name = 'commision_withdrew'"), "3.5");
  // The log row belongs to the administrator who made the change; the user concerned appears in
  // the remark.
  EXPECT_EQ(SingleValue("SELECT CONCAT(userid, '|', remark) FROM logs WHERE type = -1"),
            adminId + "|modify user #700 commision total=-2 withdrew=3.5");
  // A GET with other figures gets an empty reply and the total stays at -2.
  EXPECT_EQ(Get("c=referral&at=srpc&userid=700&rcc=9&rpc=9").body, "");
  EXPECT_EQ(SingleValue("SELECT value FROM userfield WHERE userid = 700 AND name = 'commision_total'"), "-2");
}

TEST_F(MarketingTest, SettingsAndTheCommissionRun) {
  EXPECT_EQ(Post("referral", {{"at", "config"}, {"freeze", "abc"}, {"min_pay", "50"}, {"commission_1", "10"},
                              {"url", ""}})
                .body,
            "0");
  const std::string config = SingleValue("SELECT config FROM sysconfig WHERE type = 0 AND ename = 'referral'");
  // A freeze that is no number falls back to 30, the missing min_trans becomes 100 and an empty
  // url becomes "/". The posted action name is stored along with the fields, so it belongs in the
  // expected text.
  EXPECT_EQ(config, R"({"at":"config","commission_1":"10","freeze":"30","min_pay":"50","min_trans":"100","url":"/"})");
  // A second save from a page that posts only some fields keeps the rest:
  // the stored rate survives, the posted ones change (an empty rate is how
  // the page clears one).
  EXPECT_EQ(Post("referral", {{"at", "config"}, {"min_pay", "60"}, {"commission_2", "5"}, {"commission_3", ""}}).body,
            "0");
  EXPECT_EQ(SingleValue("SELECT config FROM sysconfig WHERE type = 0 AND ename = 'referral'"),
            R"({"at":"config","commission_1":"10","commission_2":"5","commission_3":"","freeze":"30","min_pay":"60",)"
            R"("min_trans":"100","url":"/"})");

  ASSERT_EQ(ExecuteSql("INSERT INTO producttype (id, name, ename) VALUES (1, 'vps', 'vps')"), "");
  // Product 1 has no rate of its own and uses the general one. Products 2 and 3 carry the rates -1
  // and 0.0, which the run treats differently.
  ASSERT_EQ(ExecuteSql("INSERT INTO products (id, ptid, name, sconfig) VALUES (1, 1, 'p1', ''), "
                       "(2, 1, 'p2', '{\"referralrate\":\"-1\"}'), (3, 1, 'p3', '{\"referralrate\":\"0.0\"}')"),
            "");
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, name) VALUES (700, 'ref', 'Ref'), (710, 'ref2', 'Ref2')"),
            "");
  ASSERT_EQ(ExecuteSql("INSERT INTO users (id, username, name, referral) VALUES (701, 'a', 'A', 700), "
                       "(711, 'b', 'B', 710)"),
            "");
  // With a freeze of 30 days, a service begun 40 days ago is ripe for commission and one begun
  // yesterday is not.
  const long long old = baselib::common::Get_timestamp() - 40 * 86400;
  const long long fresh = baselib::common::Get_timestamp() - 86400;
  // User 701, referred by 700, has four services: one for each product and a fresh one. User 711,
  // referred by 710, has one. The parameters are pairs of start and end time in row order, so the
  // fourth pair is the fresh one.
  ASSERT_EQ(ExecuteSql("INSERT INTO consumers (serviceid, userid, pid, ptid, amount, stime, etime, time, config) VALUES "
                       "(0, 701, 1, 1, 99.99, ?, ?, 1, ''), (0, 701, 2, 1, 50, ?, ?, 1, ''), "
                       "(0, 701, 3, 1, 50, ?, ?, 1, ''), (0, 701, 1, 1, 70, ?, ?, 1, ''), "
                       "(0, 711, 1, 1, 10, ?, ?, 1, '')",
                       {old, old, old, old, old, old, fresh, fresh, old, old}),
            "");
  // Gives an empty string as long as the referrer has no total stored.
  auto total = [](const char* user) {
    return SingleValue("SELECT value FROM userfield WHERE userid = ? AND name = 'commision_total'", {user});
  };
  // No batch size selects no referrer; a GET runs nothing.
  EXPECT_EQ(Post("referral", {{"at", "update"}, {"userid", "0"}}).body, "0");
  EXPECT_EQ(Get("c=referral&at=update&rid=10").body, "");
  EXPECT_EQ(total("700"), "");
  // The range 700..705 with a batch of 5 reaches referrer 700 alone.
  EXPECT_EQ(Post("referral", {{"at", "update"}, {"userid", "700"}, {"euserid", "705"}, {"rid", "5"}}).body, "0");
  EXPECT_EQ(total("700"), "9.999");  // 99.99 x 10 % (the 0.0 product earns 0, the -1 one nothing, the fresh one waits)
  EXPECT_EQ(total("710"), "");
  // The services that were settled are marked in their config: those of products 1 and 3, the
  // latter although it earned 0. The other three carry no mark.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM consumers WHERE config LIKE '%referral_revenue%'"), 2);
  // Once more: nothing new.
  EXPECT_EQ(Post("referral", {{"at", "update"}, {"userid", "700"}, {"euserid", "705"}, {"rid", "5"}}).body, "0");
  // A service already marked is not counted a second time; otherwise the total would be 19.998.
  EXPECT_EQ(total("700"), "9.999");
  // A new rate, recomputed for everyone.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE type = 0 AND ename = 'referral'",
                       {R"({"commission_1":"7","freeze":"30"})"}),
            "");
  // The update flag settles marked services again and replaces the old total instead of adding to
  // it: 99.99 x 7 % is 6.9993, where adding would give 16.9983. Referrer 710 is now reached too,
  // with 10 x 7 % = 0.7.
  EXPECT_EQ(Post("referral", {{"at", "update"}, {"userid", "0"}, {"rid", "10"}, {"update", "1"}}).body, "0");
  EXPECT_EQ(total("700"), "6.9993");
  EXPECT_EQ(total("710"), "0.7");
}

TEST_F(MarketingTest, WholeFreezeDaysOnly) {
  const int64_t now = baselib::common::Get_timestamp();
  // A freeze that is broken, not a number or absent moves the cutoff by nothing, so the result is
  // the current time itself.
  EXPECT_EQ(rAdmin::WholeDaysCutoff(R"({"freeze":"7.5"})", now), now);
  EXPECT_EQ(rAdmin::WholeDaysCutoff(R"({"freeze":"abc"})", now), now);
  EXPECT_EQ(rAdmin::WholeDaysCutoff("{}", now), now);
  const int64_t week = now - rAdmin::WholeDaysCutoff(R"({"freeze":"7"})", now);
  EXPECT_TRUE(week >= 7 * 86400 - 3600 && week <= 7 * 86400 + 3600) << week;  // a daylight-saving change may fall within
}

TEST_F(MarketingTest, PayoutList) {
  ASSERT_EQ(ExecuteSql("INSERT INTO referralpay (id, userid, amount, payto, status, time, remark) VALUES "
                       "(1, 700, 10, 'a', 0, 1, 'r\"1'), (2, 700, 20, 'b', 1, 1, 'r2'), (3, 701, 30, 'c', 0, 1, 'r3')"),
            "");
  struct Case {
    std::string query, rows;
  };
  // Status -1 stands for no filter and lists the same rows as a request without one. Filters given
  // together must both match, which leaves payout 1.
  for (const Case& k : std::vector<Case>{{"", "3,2,1"}, {"&status=0", "3,1"}, {"&status=-1", "3,2,1"},
                                         {"&userid=700&status=0", "1"}}) {
    EXPECT_EQ(RowIds(Get("c=referral" + k.query).body), k.rows) << k.query;
  }
  HttpReply page = Get("c=referral");
  EXPECT_NE(page.body.find("<td  class=\"ct\" name=\"status\">0</td>"), std::string::npos);
  // The remark of payout 1 contains a quote and is written into an attribute. Unescaped, it would
  // end the attribute early and break the row.
  EXPECT_NE(page.body.find("<td class=\"mbtn\" name=\"r&quot;1\"></td>"), std::string::npos);
}

// ---------------------------------------------------------------- refusals

TEST_F(MarketingTest, AnAdministratorWithoutTheKeyIsRefused) {
  ASSERT_EQ(ExecuteSql("INSERT INTO referralpay (id, userid, amount, status) VALUES (41, 700, 150, 0)"), "");
  struct Case {
    std::string c;
    Form form;
  };
  // Each request is complete and valid in itself, so the missing right is the one reason left for
  // a refusal.
  const std::vector<Case> cases = {
      {"giftcard", {{"at", "generate"}, {"count", "5"}, {"amount", "9"}, {"stime", "2026-01-01"}, {"etime", "2027-01-01"}}},
      {"coupon", {{"at", "edit"}, {"code", "STAFF"}, {"etime", "2030-12-31 23:59:59"}}},
      {"referral", {{"at", "paid"}, {"rid", "41"}}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Post(k.c, k.form, Staff()).body, kRefused) << k.c;
    // A list page is answered inside the console's shell, so the message is searched for here,
    // while an action's reply is compared whole.
    EXPECT_NE(Get("c=" + k.c, Staff()).body.find("No administrative privileges!"), std::string::npos) << k.c;
  }
  EXPECT_EQ(Get("c=giftcard&at=exportcard", Staff()).body, kRefused);
  // The refusal has to come before any work is done: no card, no coupon, and the payout still
  // open.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM giftcard"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM coupons"), 0);
  EXPECT_EQ(SingleValue("SELECT status FROM referralpay WHERE id = 41"), "0");
  // A customer gets the way to the console's sign-in.
  HeaderList customer = {zdtest::LoginCookieHeader(zdtest::AddCustomer("cust", "Cust-pass-1", "c@x.test", ""), "cust")};
  // A customer's session is valid for the client area but not here, so the reply points to the
  // console's sign-in instead of the message about rights.
  EXPECT_NE(Post("giftcard", cases[0].form, customer).body.find("?adminurl=/rConsole"), std::string::npos);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM giftcard"), 0);
}

TEST_F(MarketingTest, ChangesFromAnotherSiteOrByGetAreRefused) {
  HeaderList foreign = Admin();
  // The cookies remain those of the full administrator, so the Origin header alone makes the
  // difference.
  foreign.emplace_back("Origin", "https://evil.test");
  const Form generate = {{"at", "generate"}, {"count", "5"}, {"amount", "9"}, {"stime", "2026-01-01"},
                         {"etime", "2027-01-01"}};
  HttpReply r = Post("giftcard", generate, foreign);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "-1|Cross-site request refused");
  // Same site and full rights, but sent by GET: the reply is empty and no card is made.
  EXPECT_EQ(Get("c=giftcard&at=generate&count=5&amount=9&stime=2026-01-01&etime=2027-01-01").body, "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM giftcard"), 0);
  // The body's value wins over the query's: the query cannot name another action.
  EXPECT_EQ(zdtest::PostForm(*server, "/rConsole?c=giftcard&at=dels&ids=1", zdtest::FormBody(generate), Admin()).body,
            "0");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM giftcard"), 5);
}

}  // namespace
}  // namespace zdbilling
