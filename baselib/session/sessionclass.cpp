/*
 * Passes the calls on to one Manager, a static local and so built once even when threads race for
 * the first use. The key operations let SessionStart resume or start the session, then act on it.
 */
#include "baselib/session/sessionclass.h"

#include <cstdlib>

#include "baselib/common/log.h"
#include "baselib/session/memory_store.h"

namespace baselib::session::sessionclass {

Manager& GlobalManager() {
  static std::unique_ptr<Manager> manager = [] {
    // Must come before NewManager, which finds the store by name and returns nullptr for an
    // unknown one.
    memory::Default();  // registers the "memory" store
    auto [m, err] = NewManager("memory", kCookieName, kMaxLifeTime);
    if (!m) {
      baselib::common::Log(err);
      std::abort();
    }
    // m is a structured binding, so a plain return would try to copy the unique_ptr.
    return std::move(m);
  }();
  return *manager;
}

void StartCollector() { GlobalManager().StartCollector(); }

void SetSecureCookie(bool secure) { GlobalManager().SetSecureCookie(secure); }

void SetSession(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key,
                const std::string& value) {
  GlobalManager().SessionStart(w, r)->Set(key, value);
}

std::optional<std::string> GetSession(baselib::http::ResponseWriter& w, baselib::http::Request& r,
                                      const std::string& key) {
  return GlobalManager().SessionStart(w, r)->Get(key);
}

std::string GetSessionValue(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key) {
  // An absent key and a stored empty value look alike here.
  return GetSession(w, r, key).value_or("");
}

void DeleteSession(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& key) {
  GlobalManager().SessionStart(w, r)->Delete(key);
}

void RenewSessionId(baselib::http::ResponseWriter& w, baselib::http::Request& r) { GlobalManager().RenewId(w, r); }

}  // namespace baselib::session::sessionclass
