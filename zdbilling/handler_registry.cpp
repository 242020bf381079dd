#include "zdbilling/handler_registry.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "zdbilling/router.h"

namespace zdbilling {
namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<const Handler>> handlers;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // never destroyed: worker threads may outlive main
  return *registry;
}

std::shared_ptr<const Handler> Find(const std::string& name) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.handlers.find(name);
  return it == r.handlers.end() ? nullptr : it->second;
}

}  // namespace

void RegisterHandler(const std::string& name, Handler handler) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  r.handlers[name] = std::make_shared<const Handler>(std::move(handler));
}

void UnregisterHandler(const std::string& name) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  r.handlers.erase(name);
}

Handler FindHandler(const std::string& name) {
  auto h = Find(name);
  return h ? *h : Handler();
}

Handler NamedHandler(const std::string& name) {
  // A small capture keeps the function object free of heap copies per request.
  auto shared = std::make_shared<const std::string>(name);
  return [shared](baselib::http::ResponseWriter& w, baselib::http::Request& r) {
    auto h = Find(*shared);
    if (h && *h) {
      (*h)(w, r);
    } else {
      WriteNotFound(w);
    }
  };
}

}  // namespace zdbilling
