// Cross-site requests over the whole server: every word of /process,
// /client, the console and the AJAX actions (with each `at` action its code or
// pages name), sent with a valid login cookie from another site (by
// Sec-Fetch-Site and by a foreign Origin), by GET and by POST, and by a GET
// that names no source at all; the sign-in words also without any cookie.
// None may change a row of any table (a sign-in that set a login cookie would
// write its history row): a word that writes on a GET must be declared among
// the state-changing words, so that the guard refuses it.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "tests/security/sweep_fixture.h"
#include "tests/support/http_client.h"
#include "web/rAdmin/action.h"
#include "zdbilling/rconsole.h"

namespace zdsweep {
namespace {

struct Foreign {
  const char* header;
  const char* value;
};

TEST(CrossSiteSweep, NoForeignRequestChangesARow) {
  SweepServer sweep;
  ASSERT_NO_FATAL_FAILURE(sweep.Start());
  nlohmann::json targets = EnumerateTargets(sweep);
  // The enumerator reads the console's table from its source: every word it
  // finds must be one the dispatcher and the shell know, and it must find
  // them all (a table reshaped beyond its reading would shrink the sweeps).
  std::set<std::string> consoleWords;
  for (const auto& t : targets) {
    if (t["door"] != "console") continue;
    const std::string word = t["fixed"]["c"];
    EXPECT_TRUE(rAdmin::IsConsoleWord(word) && zdbilling::IsAdminWord(word)) << word;
    consoleWords.insert(word);
  }
  EXPECT_GE(consoleWords.size(), 28u);
  // From another site by each header a browser sends, and a GET that names
  // no source at all (a browser that sends none of the three).
  const Foreign foreign[] = {
      {"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://attacker.example"}, {nullptr, nullptr}};
  int sent = 0;
  std::vector<std::string> changed;
  std::map<std::string, std::string> before = TableChecksums();
  for (const auto& t : targets) {
    if (t["door"] == "api") continue;  // key-authenticated: no cookie to abuse
    // A visitor's words are sent with the customer's cookie: the attack needs one.
    std::string party = t["party"] == "visitor" ? "customer" : t["party"].get<std::string>();
    const Party& p = party == "admin" ? sweep.admin : sweep.customer;
    std::map<std::string, std::string> values = t["fixed"].get<std::map<std::string, std::string>>();
    for (const auto& name : t["params"]) values.emplace(name.get<std::string>(), "1");
    // A sign-in from another site needs no cookie to do harm: it signs the
    // visitor into the attacker's account.
    const std::string word = values.count("c") ? values["c"] : "";
    const bool signsIn = word == "login" || word == "reg" || word == "adminlogin";
    if (signsIn) {
      values["username"] = sweep.customer.name;
      values["password"] = "sweep-password";
    }
    const std::string form = Encode(values);
    for (const bool withCookie : {true, false}) {
      if (!withCookie && !signsIn) continue;
      for (const Foreign& f : foreign) {
        for (const char* method : {"GET", "POST"}) {
          // A POST without any source is the site's own form (browsers send Origin).
          if (f.header == nullptr && std::string(method) == "POST") continue;
          zdtest::HttpCall call;
          call.method = method;
          call.host = sweep.host();
          if (withCookie) call.headers.emplace_back("Cookie", sweep.CookieHeader(p));
          if (f.header != nullptr) call.headers.emplace_back(f.header, f.value);
          const std::string path = t["path"].get<std::string>();
          if (call.method == "GET") {
            call.target = path + "?" + form;
          } else {
            call.target = path;
            call.body = form;
            call.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
          }
          zdtest::HttpReply reply = zdtest::SendHttp(sweep.server().port(), call);
          ++sent;
          EXPECT_EQ(reply.error, "") << call.method << " " << call.target;
          for (const std::string& set : reply.Headers("Set-Cookie")) {
            if (!withCookie) {
              EXPECT_FALSE(set.starts_with("zduss=") && set.size() > 7 && set[6] != ';') << call.target;
            }
          }
          std::map<std::string, std::string> after = TableChecksums();
          for (const auto& [table, sum] : after) {
            if (before[table] != sum) {
              changed.push_back(std::string(method) + " " + path + "?" + form + " as " +
                                (withCookie ? party : "a visitor without cookie") + " with " +
                                (f.header ? f.header : "no source header") + ": table " + table);
            }
          }
          before = std::move(after);
        }
      }
    }
  }
  std::cout << "[cross-site sweep] " << targets.size() << " request shapes, " << sent << " foreign requests, "
            << changed.size() << " changed a row\n";
  EXPECT_GT(sent, 0);
  for (const auto& c : changed) ADD_FAILURE() << c;

  // The checksums see a change: the same kind of request from the site itself writes.
  zdtest::HttpCall own = zdtest::Call(
      "POST", "/rConsole?c=giftcard",
      {{"Cookie", sweep.CookieHeader(sweep.admin)}, {"Content-Type", "application/x-www-form-urlencoded"}},
      "at=generate&count=1&amount=5&stime=2026-01-01&etime=2036-01-01", sweep.host());
  zdtest::HttpReply made = zdtest::SendHttp(sweep.server().port(), own);
  EXPECT_EQ(made.body, "0");
  EXPECT_NE(TableChecksums()["giftcard"], before["giftcard"]);
}

}  // namespace
}  // namespace zdsweep
