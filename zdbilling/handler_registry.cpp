#include "zdbilling/handler_registry.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "zdbilling/router.h"

namespace zdbilling {
namespace {

// A name's current handler and answer from memory. Requests read them with
// one atomic load: registering happens a few times at start-up, lookups on
// every request, on every thread at once.
struct Slot {
  std::atomic<const Handler*> handler{nullptr};
  std::atomic<const MemoryAnswer*> memory{nullptr};
};

struct Registry {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<Slot>> slots;
  // Every function ever registered stays here: a request on another thread
  // may still be running one that has just been replaced.
  std::vector<std::unique_ptr<const Handler>> handlers;
  std::vector<std::unique_ptr<const MemoryAnswer>> answers;

  Slot& SlotOf(const std::string& name) {
    std::lock_guard lock(mu);
    auto& slot = slots[name];
    if (!slot) slot = std::make_unique<Slot>();
    return *slot;
  }
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // never destroyed: worker threads may outlive main
  return *registry;
}

}  // namespace

void RegisterHandler(const std::string& name, Handler handler) {
  Registry& r = TheRegistry();
  Slot& slot = r.SlotOf(name);
  std::lock_guard lock(r.mu);
  r.handlers.push_back(std::make_unique<const Handler>(std::move(handler)));
  slot.handler.store(r.handlers.back().get(), std::memory_order_release);
}

void UnregisterHandler(const std::string& name) {
  TheRegistry().SlotOf(name).handler.store(nullptr, std::memory_order_release);
}

Handler FindHandler(const std::string& name) {
  const Handler* h = TheRegistry().SlotOf(name).handler.load(std::memory_order_acquire);
  return h ? *h : Handler();
}

Handler NamedHandler(const std::string& name) {
  Slot* slot = &TheRegistry().SlotOf(name);
  return [slot](baselib::http::ResponseWriter& w, baselib::http::Request& r) {
    const Handler* h = slot->handler.load(std::memory_order_acquire);
    if (h && *h) {
      (*h)(w, r);
    } else {
      WriteNotFound(w);
    }
  };
}

void RegisterMemoryAnswer(const std::string& name, MemoryAnswer answer) {
  Registry& r = TheRegistry();
  Slot& slot = r.SlotOf(name);
  if (!answer) {
    slot.memory.store(nullptr, std::memory_order_release);
    return;
  }
  std::lock_guard lock(r.mu);
  r.answers.push_back(std::make_unique<const MemoryAnswer>(std::move(answer)));
  slot.memory.store(r.answers.back().get(), std::memory_order_release);
}

MemoryAnswer NamedMemoryAnswer(const std::string& name) {
  Slot* slot = &TheRegistry().SlotOf(name);
  return [slot](baselib::http::ResponseWriter& w, baselib::http::Request& r) {
    const MemoryAnswer* answer = slot->memory.load(std::memory_order_acquire);
    return answer && *answer && (*answer)(w, r);
  };
}

}  // namespace zdbilling
