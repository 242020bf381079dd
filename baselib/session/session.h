#pragma once
// Server-side sessions: short-lived values that must not travel to the
// browser (captcha texts, verification codes, an administrator's rights),
// named by a random id in a cookie and dropped after a time without use.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace baselib::session {

// Unix seconds; injectable so tests move time instead of sleeping.
using Clock = std::function<int64_t()>;
int64_t SystemClock();

// One session of a store.
class Session {
 public:
  virtual ~Session() = default;
  virtual std::string Delete(const std::string& key) = 0;
  virtual std::optional<std::string> Get(const std::string& key) = 0;
  virtual std::string SessionID() const = 0;
  virtual std::string Set(const std::string& key, const std::string& value) = 0;
};

// A session store.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string SessionDestroy(const std::string& id) = 0;
  virtual void SessionGC(int64_t maxLifeTime) = 0;
  virtual std::pair<std::shared_ptr<Session>, std::string> SessionInit(const std::string& id) = 0;
  virtual std::pair<std::shared_ptr<Session>, std::string> SessionRead(const std::string& id) = 0;
  // Whether the store holds a session of that id.
  virtual bool SessionExists(const std::string& id) = 0;
  // Gives the session `from` (values kept) the id `to`.
  virtual std::string SessionMove(const std::string& from, const std::string& to) = 0;
};

// Registers a store under a name; a second registration of one name ends
// the program ("session: Register called twice for provide <name>").
void Register(const std::string& name, std::shared_ptr<Provider> provider);

// A new session id: 32 random bytes in URL-safe Base64 with padding (44 characters).
std::string NewSessionId();
// Whether text has the form of a session id.
bool IsWellFormedId(std::string_view text);

class Manager {
 public:
  Manager(std::string cookieName, std::shared_ptr<Provider> provider, int64_t maxLifeTime);
  ~Manager();

  // Resumes the request's session, or starts a new one and sets its cookie.
  // An id the store does not hold, or a malformed one, is never adopted.
  std::shared_ptr<Session> SessionStart(baselib::http::ResponseWriter& w, baselib::http::Request& r);
  // Moves the request's session (values kept) to a new id and cookie; the
  // sign-in calls this so that an id known before sign-in is worth nothing after.
  std::shared_ptr<Session> RenewId(baselib::http::ResponseWriter& w, baselib::http::Request& r);
  // Drops idle sessions once.
  void GC();
  // Runs GC now and then every maxLifeTime seconds on a task of its own.
  void StartCollector();
  void StopCollector();

  void SetSecureCookie(bool secure) { secure_ = secure; }
  const std::string& cookieName() const { return cookieName_; }

 private:
  void WriteCookie(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& id);
  std::string RequestId(const baselib::http::Request& r) const;

  struct Collector;
  std::string cookieName_;
  std::shared_ptr<Provider> provider_;
  int64_t maxLifeTime_;
  bool secure_ = false;
  std::mutex lock_;
  std::unique_ptr<Collector> collector_;
};

// A manager over a registered store; on an unknown store name: nullptr and
// "session: unknown provide \"<name>\" (forgotten import?".
std::pair<std::unique_ptr<Manager>, std::string> NewManager(const std::string& providerName,
                                                             const std::string& cookieName, int64_t maxLifeTime);

}  // namespace baselib::session
