#pragma once
// The in-memory session store, registered as "memory": sessions in order of
// last use, capped (least recently used out), never written to disk.
#include <list>
#include <map>
#include <mutex>

#include "baselib/session/session.h"

namespace baselib::session::memory {

class MemoryProvider : public Provider, public std::enable_shared_from_this<MemoryProvider> {
 public:
  explicit MemoryProvider(Clock clock = SystemClock, size_t maxSessions = 100000);

  std::string SessionDestroy(const std::string& id) override;
  void SessionGC(int64_t maxLifeTime) override;
  std::pair<std::shared_ptr<Session>, std::string> SessionInit(const std::string& id) override;
  std::pair<std::shared_ptr<Session>, std::string> SessionRead(const std::string& id) override;
  bool SessionExists(const std::string& id) override;
  std::string SessionMove(const std::string& from, const std::string& to) override;
  // Marks the session used now.
  void SessionUpdate(const std::string& id);

  size_t Count();
  void SetClock(Clock clock);

  // Value access for the session handles (under the store's lock).
  std::optional<std::string> GetValue(const std::string& id, const std::string& key);
  void SetValue(const std::string& id, const std::string& key, const std::string& value);
  void DeleteValue(const std::string& id, const std::string& key);

 private:
  struct SessionStore {
    std::string sid;
    int64_t timeAccessed = 0;
    std::map<std::string, std::string> value;
  };
  using List = std::list<SessionStore>;

  void TouchLocked(List::iterator it);

  Clock clock_;
  size_t maxSessions_;
  std::mutex lock_;
  List list_;  // most recently used at the front
  std::map<std::string, List::iterator> sessions_;
};

// The store registered under "memory".
std::shared_ptr<MemoryProvider> Default();

}  // namespace baselib::session::memory
