/*
 * Keeps sessions in a list ordered by last use, with a map from id to list position. Using a
 * session moves it to the front, so the size cap and the age sweep can both remove from the back.
 * List and map change together under one non-recursive lock. Handles given to callers hold just
 * the store and an id, and look the session up again on each value access.
 */
#include "baselib/session/memory_store.h"

namespace baselib::session::memory {
namespace {

// A session handle: reads and writes go through the store under its lock,
// so a session collected meanwhile is simply empty.
class MemorySession : public Session {
 public:
  MemorySession(std::shared_ptr<MemoryProvider> store, std::string id) : store_(std::move(store)), id_(std::move(id)) {}

  std::string Delete(const std::string& key) override {
    store_->DeleteValue(id_, key);
    return "";
  }
  std::optional<std::string> Get(const std::string& key) override { return store_->GetValue(id_, key); }
  std::string SessionID() const override { return id_; }
  std::string Set(const std::string& key, const std::string& value) override {
    store_->SetValue(id_, key, value);
    return "";
  }

 private:
  // Shared ownership keeps the store alive for as long as the handle exists.
  std::shared_ptr<MemoryProvider> store_;
  std::string id_;
};

}  // namespace

MemoryProvider::MemoryProvider(Clock clock, size_t maxSessions) : clock_(std::move(clock)), maxSessions_(maxSessions) {}

void MemoryProvider::SetClock(Clock clock) {
  std::lock_guard<std::mutex> guard(lock_);
  clock_ = std::move(clock);
}

// The caller holds lock_. splice relinks the node without copying it, so the iterators kept in
// sessions_ stay valid.
void MemoryProvider::TouchLocked(List::iterator it) {
  it->timeAccessed = clock_();
  list_.splice(list_.begin(), list_, it);
}

std::pair<std::shared_ptr<Session>, std::string> MemoryProvider::SessionInit(const std::string& id) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = sessions_.find(id);
    // A session already under this id is dropped with its values, so the caller starts with an
    // empty one.
    if (found != sessions_.end()) {
      list_.erase(found->second);
      sessions_.erase(found);
    }
    list_.push_front(SessionStore{id, clock_(), {}});
    sessions_[id] = list_.begin();
    // The newcomer is at the front and survives unless the cap is 0. With a cap of 2 and the order
    // b, a, adding c leaves c, b.
    while (sessions_.size() > maxSessions_ && !list_.empty()) {
      sessions_.erase(list_.back().sid);
      list_.pop_back();
    }
  }
  // shared_from_this needs a store already owned by a shared_ptr, as in Default; otherwise it
  // throws std::bad_weak_ptr.
  return {std::make_shared<MemorySession>(shared_from_this(), id), ""};
}

std::pair<std::shared_ptr<Session>, std::string> MemoryProvider::SessionRead(const std::string& id) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = sessions_.find(id);
    if (found != sessions_.end()) {
      TouchLocked(found->second);
      return {std::make_shared<MemorySession>(shared_from_this(), id), ""};
    }
  }
  // Reached only after the lock is released, since SessionInit takes it again. An unknown id thus
  // yields an empty session, not an error.
  return SessionInit(id);
}

bool MemoryProvider::SessionExists(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  // Asking does not count as use, so it does not prolong the session.
  return sessions_.count(id) > 0;
}

std::string MemoryProvider::SessionMove(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = sessions_.find(from);
  if (found == sessions_.end()) return "session not found";
  List::iterator it = found->second;
  sessions_.erase(found);
  // A session already under the target id gives way; otherwise its node would stay in the list
  // with no map entry of its own. Since from was erased first, moving an id onto itself finds no
  // clash and keeps the session.
  if (auto clash = sessions_.find(to); clash != sessions_.end()) {
    list_.erase(clash->second);
    sessions_.erase(clash);
  }
  it->sid = to;
  sessions_[to] = it;
  TouchLocked(it);
  return "";
}

std::string MemoryProvider::SessionDestroy(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = sessions_.find(id);
  if (found != sessions_.end()) {
    list_.erase(found->second);
    sessions_.erase(found);
  }
  return "";
}

void MemoryProvider::SessionGC(int64_t maxLifeTime) {
  std::lock_guard<std::mutex> guard(lock_);
  int64_t now = clock_();
  while (!list_.empty()) {
    const SessionStore& oldest = list_.back();
    // The order by last use lets the first session young enough end the sweep. With a lifetime of
    // 60, one last used at 100 is kept at 160 and removed at 161.
    if (oldest.timeAccessed + maxLifeTime >= now) break;
    // The map entry goes first because oldest refers into the node that pop_back destroys.
    sessions_.erase(oldest.sid);
    list_.pop_back();
  }
}

void MemoryProvider::SessionUpdate(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = sessions_.find(id);
  if (found != sessions_.end()) TouchLocked(found->second);
}

size_t MemoryProvider::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return sessions_.size();
}

std::optional<std::string> MemoryProvider::GetValue(const std::string& id, const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::nullopt;
  // Looking up a key counts as use even when the key turns out to be missing.
  TouchLocked(found->second);
  auto v = found->second->value.find(key);
  if (v == found->second->value.end()) return std::nullopt;
  return v->second;
}

void MemoryProvider::SetValue(const std::string& id, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = sessions_.find(id);
  // A write through an old handle does not bring a removed session back.
  if (found == sessions_.end()) return;
  TouchLocked(found->second);
  found->second->value[key] = value;
}

void MemoryProvider::DeleteValue(const std::string& id, const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  TouchLocked(found->second);
  found->second->value.erase(key);
}

std::shared_ptr<MemoryProvider> Default() {
  // The initialiser runs once even with concurrent callers, which matters because Register aborts
  // on a repeated name. "memory" becomes available only after the first call of Default.
  static std::shared_ptr<MemoryProvider> store = [] {
    auto s = std::make_shared<MemoryProvider>();
    Register("memory", s);
    return s;
  }();
  return store;
}

}  // namespace baselib::session::memory
