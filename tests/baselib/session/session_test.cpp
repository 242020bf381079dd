/*
 * Tests cookie-based sessions: the id generator, the manager over an in-memory store, the store
 * registry and the helpers for single values. The fixture gives each test its own manager and a
 * store with a hand-driven clock and room for three sessions, so expiry and eviction need no
 * waiting. SessionStart is the usual way in: it finds or creates the session of a request and puts
 * the cookie on the reply. The helpers' secure-cookie switch outlives a test and is put back.
 */
#include "baselib/session/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

#include "baselib/session/memory_store.h"
#include "baselib/session/sessionclass.h"

namespace baselib::session {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;

// The cookie value a reply set, or "".
std::string CookieFrom(const ResponseWriter& w, const std::string& name) {
  for (const auto& v : w.headers().Values("Set-Cookie")) {
    // The equals sign is part of the prefix, so a cookie whose name merely begins the same way is
    // not taken.
    if (v.rfind(name + "=", 0) == 0) return v.substr(name.size() + 1, v.find(';') - name.size() - 1);
  }
  return "";
}

class SessionTest : public ::testing::Test {
 protected:
  // Declared first because members are built in order and destroyed in reverse: the store's clock
  // reads it through this, and the manager needs the store.
  std::atomic<int64_t> now{1'000'000};
  std::shared_ptr<memory::MemoryProvider> store =
      std::make_shared<memory::MemoryProvider>([this] { return now.load(); }, /*maxSessions=*/3);
  Manager manager{"zerdak_Sessionid", store, 3600};
};

TEST_F(SessionTest, NewVisitorGetsCookieAndSecondRequestSeesTheValue) {
  Request r1;
  ResponseWriter w1;
  manager.SessionStart(w1, r1)->Set("k", "v");
  std::string cookie = CookieFrom(w1, "zerdak_Sessionid");
  // The id has 44 characters and ends in an equals sign, which takes three characters in the
  // cookie: 43 + 3 = 46.
  ASSERT_EQ(cookie.size(), 46u);  // 43 characters and "%3D"
  EXPECT_EQ(cookie.substr(43), "%3D");
  auto setCookie = w1.headers().Get("Set-Cookie");
  EXPECT_NE(setCookie.find("Max-Age=3600"), std::string::npos);
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Lax"), std::string::npos);
  EXPECT_EQ(setCookie.find("Secure"), std::string::npos);

  Request r2;
  r2.cookies["zerdak_Sessionid"] = cookie;
  ResponseWriter w2;
  auto s = manager.SessionStart(w2, r2);
  EXPECT_EQ(s->Get("k").value_or(""), "v");
  EXPECT_EQ(CookieFrom(w2, "zerdak_Sessionid"), cookie);  // lifetime refreshed, same id
}

TEST(SessionId, FortyFourUrlSafeCharactersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewSessionId();
    EXPECT_EQ(id.size(), 44u);
    EXPECT_EQ(id.back(), '=');
    EXPECT_EQ(id.find_first_of("+/"), std::string::npos) << id;
    EXPECT_TRUE(IsWellFormedId(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST_F(SessionTest, UnknownOrMalformedIdsAreNotAdopted) {
  // The first id is well formed but unknown to the store, and adopting it would let the client
  // choose its own id. The run of equals signs has only the length right.
  for (std::string bad : {NewSessionId(), std::string("made-up"), std::string(44, '='), std::string("")}) {
    Request r;
    r.cookies["zerdak_Sessionid"] = bad;
    ResponseWriter w;
    auto s = manager.SessionStart(w, r);
    EXPECT_NE(s->SessionID(), bad);
    EXPECT_TRUE(IsWellFormedId(s->SessionID()));
    EXPECT_FALSE(CookieFrom(w, "zerdak_Sessionid").empty());
  }
}

TEST_F(SessionTest, OneRequestUsesOneSession) {
  Request r;
  ResponseWriter w;
  manager.SessionStart(w, r)->Set("a", "1");
  // The request carries no cookie, so this call has to find the session started just above;
  // otherwise each value would land in a session of its own with a second cookie.
  manager.SessionStart(w, r)->Set("b", "2");
  EXPECT_EQ(store->Count(), 1u);
  EXPECT_EQ(w.headers().Values("Set-Cookie").size(), 1u);
}

TEST_F(SessionTest, CollectorDropsOnlyIdleSessions) {
  Request used, idle;
  ResponseWriter w1, w2;
  auto a = manager.SessionStart(w1, used);
  auto b = manager.SessionStart(w2, idle);
  a->Set("x", "1");
  b->Set("x", "1");
  for (int hour = 0; hour < 3; ++hour) {
    now += 3000;
    // Reading counts as use. Session a is never idle for more than 3000 s, while b passes the 3600
    // s limit in the second round, at 6000 s.
    a->Get("x");  // used within every hour
    manager.GC();
  }
  // This read also restarts the idle time, so the next step lands exactly on the limit. The read
  // after that does the same, which makes 3601 one second too many.
  EXPECT_EQ(a->Get("x").value_or(""), "1");
  EXPECT_EQ(b->Get("x"), std::nullopt);  // idle for 9000 s
  now += 3600;
  manager.GC();
  EXPECT_EQ(a->Get("x").value_or(""), "1");  // exactly 3600 s idle stays
  now += 3601;
  manager.GC();
  EXPECT_EQ(store->Count(), 0u);
}

TEST_F(SessionTest, StoreIsCappedLeastRecentlyUsedOut) {
  std::vector<std::shared_ptr<Session>> all;
  for (int i = 0; i < 3; ++i) {
    Request r;
    ResponseWriter w;
    all.push_back(manager.SessionStart(w, r));
    all.back()->Set("n", std::to_string(i));
    // Different times of use give the sessions a clear order for eviction.
    ++now;
  }
  all[0]->Get("n");  // now the most recently used
  Request r;
  ResponseWriter w;
  // The store is full, so a fourth session pushes one out. The first was just read, which leaves
  // the second as the one unused for longest.
  manager.SessionStart(w, r);
  EXPECT_EQ(store->Count(), 3u);
  EXPECT_EQ(all[0]->Get("n").value_or(""), "0");
  // A handle to an evicted session can still be called; its values are simply gone.
  EXPECT_EQ(all[1]->Get("n"), std::nullopt);
}

TEST_F(SessionTest, RenewKeepsValuesUnderANewId) {
  Request r;
  ResponseWriter w;
  auto s = manager.SessionStart(w, r);
  s->Set("autconfig", "rights");
  std::string before = s->SessionID();
  ResponseWriter w2;
  // The request has no cookie here either, so the session to renew is the one already started on
  // it.
  auto renewed = manager.RenewId(w2, r);
  EXPECT_NE(renewed->SessionID(), before);
  EXPECT_EQ(renewed->Get("autconfig").value_or(""), "rights");
  // The old id has to disappear, or a cookie issued before the renewal would still open the
  // session.
  EXPECT_FALSE(store->SessionExists(before));
}

TEST(SessionRegistry, UnknownStoreIsAnError) {
  auto [m, err] = NewManager("redis", "c", 10);
  // An unknown store name gives a null manager and a text, so callers check before use.
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(err, "session: unknown provide \"redis\" (forgotten import?");
}

TEST(SessionFacade, GetSetDelete) {
  using namespace sessionclass;
  Request r;
  ResponseWriter w;
  // Here a missing key reads as empty text; GetSession below returns nullopt and so can tell
  // missing from empty.
  EXPECT_EQ(GetSessionValue(w, r, "never"), "");
  // Deleting a key that was never set has no effect and is no error.
  DeleteSession(w, r, "never");
  SetSession(w, r, "k", "v");
  EXPECT_EQ(GetSessionValue(w, r, "k"), "v");
  DeleteSession(w, r, "k");
  EXPECT_EQ(GetSession(w, r, "k"), std::nullopt);
  SetSecureCookie(true);
  // The first request already has its session and cookie, so the switch is checked on a new one.
  Request r2;
  ResponseWriter w2;
  SetSession(w2, r2, "k", "v");
  EXPECT_NE(w2.headers().Get("Set-Cookie").find("; Secure"), std::string::npos);
  // The switch is process-wide; left on, it would add Secure to cookies in tests that expect none.
  SetSecureCookie(false);
}

}  // namespace
}  // namespace baselib::session
