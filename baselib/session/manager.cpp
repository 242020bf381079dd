/*
 * Ties a browser cookie to a session kept by a provider. Providers register under a name,
 * NewManager looks one up, and the Manager then works through it. SessionStart and RenewId take
 * the id from the request, obtain the session and write the cookie back, holding the manager's
 * lock throughout, as GC does. An optional collector thread repeats GC until StopCollector, which
 * the destructor also calls, joins it.
 */
#include "baselib/session/session.h"

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#include "baselib/common/log.h"
#include "baselib/common/random.h"
#include "baselib/encryption/encryption.h"

namespace baselib::session {
namespace {

std::mutex g_registryMutex;
// Built on first use, so a provider can register while other static objects are still being
// initialised. Callers hold g_registryMutex.
std::map<std::string, std::shared_ptr<Provider>>& Registry() {
  static std::map<std::string, std::shared_ptr<Provider>> registry;
  return registry;
}

// The id as a URL query value: only "=" needs escaping in the id alphabet.
std::string EscapeId(const std::string& id) {
  std::string out;
  for (char c : id) {
    if (c == '=') {
      out += "%3D";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Near the end substr returns fewer than three characters, so a trailing "%3" is copied as it
// stands. A plain "=" also passes through, so both spellings of the cookie give the same id.
std::string UnescapeId(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    std::string_view three = value.substr(i, 3);
    if (three == "%3D" || three == "%3d") {
      out.push_back('=');
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

}  // namespace

int64_t SystemClock() { return static_cast<int64_t>(std::time(nullptr)); }

// A repeated name or a null provider aborts the process; no error is returned to the caller.
void Register(const std::string& name, std::shared_ptr<Provider> provider) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  if (!provider || Registry().count(name)) {
    baselib::common::Log("session: Register called twice for provide ", name);
    std::abort();
  }
  Registry()[name] = std::move(provider);
}

std::string NewSessionId() {
  unsigned char bytes[32];
  baselib::common::RandomBytes(bytes, sizeof bytes);
  // 32 bytes: 43 characters and one "=" of padding.
  return baselib::encryption::Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

bool IsWellFormedId(std::string_view text) {
  if (text.size() != 44 || text.back() != '=') return false;
  for (size_t i = 0; i < 43; ++i) {
    char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

// State shared with the collector thread. stop is guarded by mutex, and wake cuts short the pause
// between sweeps.
struct Manager::Collector {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

Manager::Manager(std::string cookieName, std::shared_ptr<Provider> provider, int64_t maxLifeTime)
    : cookieName_(std::move(cookieName)), provider_(std::move(provider)), maxLifeTime_(maxLifeTime) {}

Manager::~Manager() { StopCollector(); }

std::string Manager::RequestId(const baselib::http::Request& r) const {
  std::string id = UnescapeId(r.Cookie(cookieName_));
  // A malformed id becomes empty, which callers treat as no session, so the provider is asked only
  // about ids of the shape NewSessionId makes.
  return IsWellFormedId(id) ? id : "";
}

void Manager::WriteCookie(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& id) {
  baselib::http::CookieSpec c;
  c.name = cookieName_;
  c.value = EscapeId(id);
  c.path = "/";
  c.maxAge = maxLifeTime_;
  c.httpOnly = true;
  c.secure = secure_;
  c.sameSite = "Lax";
  // Once the reply is committed no cookie is sent, and only the request's own copy below is
  // updated.
  if (!w.committed()) {
    // One cookie per reply: a later call of the same request replaces it.
    std::vector<std::string> keep;
    for (const auto& v : w.headers().Values("Set-Cookie")) {
      // Matching the "=" too spares cookies whose names merely begin alike: for the name "sid",
      // "sid2=x" is kept.
      if (v.rfind(cookieName_ + "=", 0) != 0) keep.push_back(v);
    }
    w.DelHeader("Set-Cookie");
    for (const auto& v : keep) w.AddHeader("Set-Cookie", v);
    w.SetCookie(c);
  }
  // Later calls within this request find the session too.
  r.cookies[cookieName_] = c.value;
}

std::shared_ptr<Session> Manager::SessionStart(baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string id = RequestId(r);
  if (!id.empty() && provider_->SessionExists(id)) {
    auto [session, err] = provider_->SessionRead(id);
    // Refresh the cookie's lifetime while the session is in use.
    WriteCookie(w, r, id);
    return session;
  }
  // An id the provider does not know is replaced, not adopted, so a client cannot choose the id of
  // a new session.
  id = NewSessionId();
  auto [session, err] = provider_->SessionInit(id);
  WriteCookie(w, r, id);
  return session;
}

// Keeps the stored values but changes the id they are found under. With no session to move, or
// when the move reports an error, a new session is started under the new id.
std::shared_ptr<Session> Manager::RenewId(baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string old = RequestId(r);
  std::string id = NewSessionId();
  std::shared_ptr<Session> session;
  if (!old.empty() && provider_->SessionExists(old) && provider_->SessionMove(old, id).empty()) {
    session = provider_->SessionRead(id).first;
  } else {
    session = provider_->SessionInit(id).first;
  }
  WriteCookie(w, r, id);
  return session;
}

// Sharing the lock with SessionStart keeps this sweep from removing a session between its
// existence check and its read.
void Manager::GC() {
  std::lock_guard<std::mutex> guard(lock_);
  provider_->SessionGC(maxLifeTime_);
}

void Manager::StartCollector() {
  if (collector_) return;
  collector_ = std::make_unique<Collector>();
  collector_->thread = std::thread([this] {
    std::unique_lock<std::mutex> lock(collector_->mutex);
    while (!collector_->stop) {
      // The mutex is free during the sweep, so StopCollector can set stop without waiting for it.
      lock.unlock();
      GC();
      lock.lock();
      // The predicate is tested before sleeping, so a stop set during GC is noticed although its
      // notification has passed. As the pause equals the lifetime, an idle session can remain for
      // almost two lifetimes.
      collector_->wake.wait_for(lock, std::chrono::seconds(maxLifeTime_), [this] { return collector_->stop; });
    }
  });
}

void Manager::StopCollector() {
  if (!collector_) return;
  {
    // Without the mutex, stop could change between the thread's test and its sleep, and the
    // notification would be lost.
    std::lock_guard<std::mutex> lock(collector_->mutex);
    collector_->stop = true;
  }
  collector_->wake.notify_all();
  // The thread still uses the collector's mutex, so it must end before reset destroys that.
  if (collector_->thread.joinable()) collector_->thread.join();
  collector_.reset();
}

std::pair<std::unique_ptr<Manager>, std::string> NewManager(const std::string& providerName,
                                                             const std::string& cookieName, int64_t maxLifeTime) {
  std::shared_ptr<Provider> provider;
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = Registry().find(providerName);
    if (it != Registry().end()) provider = it->second;
  }
  if (!provider) return {nullptr, "session: unknown provide \"" + providerName + "\" (forgotten import?"};
  return {std::make_unique<Manager>(cookieName, provider, maxLifeTime), ""};
}

}  // namespace baselib::session
